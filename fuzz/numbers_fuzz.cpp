// The tool's number parser fed fuzzed text.
//
// Oracle: the value, or its absence, is what a plain reading of the text gives: decimal
// digits, or hex digits after 0x / 0X, nothing else, and a value that fits in a long.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_line.h"
#include "zelmar/numbers.h"

namespace {

std::optional<long> PlainReading(std::string_view text) {
  long base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    long digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    if (value > (LONG_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<long> parsed = zelmar::tool::ParseDecimalOrHex(text);
  const std::optional<long> plain = PlainReading(text);
  if (parsed != plain) {
    zelmar::fuzz::Fail("'" + text + "' parsed as " + (parsed ? std::to_string(*parsed) : "nothing") +
                       ", plainly " + (plain ? std::to_string(*plain) : "nothing"));
  }
  return 0;
}
