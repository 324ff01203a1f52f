/*
 * Parses typed numbers and hex bytes strictly, reporting bad input through the return value and
 * not by throwing.
 */
#include "zelmar/numbers.h"

#include <charconv>

namespace zelmar::tool {

std::optional<long> ParseDecimalOrHex(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for this branch and fails below as decimal, at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes no sign, no prefix and no space, which is what the help promises.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Refuses a value too large for long, and trailing characters as in "12a".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

HexData ParseHexData(std::string_view text) {
  HexData data;
  std::vector<std::uint8_t> nibbles;
  for (const char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    std::uint8_t nibble = 0;
    if (std::from_chars(&c, &c + 1, nibble, 16).ec != std::errc{}) {
      data.stray = c;
      return data;
    }
    nibbles.push_back(nibble);
  }
  if (nibbles.size() % 2 != 0) return data;
  for (std::size_t i = 0; i < nibbles.size(); i += 2) {
    // The first digit is the high half: '4' and '8' give 0x48.
    data.bytes.push_back(static_cast<std::uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
  }
  return data;
}

}  // namespace zelmar::tool
