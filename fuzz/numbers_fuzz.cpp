// The tool's number and --hex data parsers fed fuzzed text.
//
// Oracles: a number, or its absence, is what a plain reading of the text gives: decimal
// digits, or hex digits after 0x / 0X, nothing else, and a value that fits in a long. Hex data
// is the bytes of the text's hex digit pairs once spaces, tabs and colons are taken out, or
// nothing with the first other character named, or nothing for an odd count of digits.
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_kit.h"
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

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void CheckHexData(const std::string& text) {
  std::string digits;
  std::optional<char> stray;
  for (const char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (Nibble(c) < 0) {
      stray = c;
      break;
    }
    digits += c;
  }
  std::vector<std::uint8_t> bytes;
  if (!stray && digits.size() % 2 == 0) {
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(Nibble(digits[i]) * 16 + Nibble(digits[i + 1])));
    }
  }
  const zelmar::tool::HexData parsed = zelmar::tool::ParseHexData(text);
  if (parsed.bytes != bytes || parsed.stray != stray) {
    zelmar::fuzz::Fail(
        "--hex '" + text + "' gave " + std::to_string(parsed.bytes.size()) + " bytes" +
        (parsed.stray ? std::string(", stray '") + *parsed.stray + "'" : std::string()) +
        ", plainly " + std::to_string(bytes.size()) +
        (stray ? std::string(", stray '") + *stray + "'" : std::string()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<long> parsed = zelmar::tool::ParseDecimalOrHex(text);
  const std::optional<long> plain = PlainReading(text);
  if (parsed != plain) {
    zelmar::fuzz::Fail("'" + text + "' parsed as " +
                       (parsed ? std::to_string(*parsed) : "nothing") + ", plainly " +
                       (plain ? std::to_string(*plain) : "nothing"));
  }
  CheckHexData(text);
  return 0;
}
