// Numbers as users type them on the command line: decimal, or hex with 0x. A leading zero is
// decimal: "0100" is one hundred, never an octal sixty-four.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelmar::tool {

// The value of `text`, or nothing when it is empty, signed, has a stray character, or does
// not fit in a long.
std::optional<long> ParseDecimalOrHex(std::string_view text);

// Bytes as --hex takes them: two hex digits each, spaces, tabs and colons between digits
// skipped. `stray` is the first other character; `bytes` is empty when there is one, or when
// the digits are none or odd in number.
struct HexData {
  std::vector<std::uint8_t> bytes;
  std::optional<char> stray;
};
HexData ParseHexData(std::string_view text);

}  // namespace zelmar::tool
