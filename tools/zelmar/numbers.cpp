#include "zelmar/numbers.h"

#include <charconv>

namespace zelmar::tool {

std::optional<long> ParseDecimalOrHex(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes no sign, no prefix and no space, which is what the help promises.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zelmar::tool
