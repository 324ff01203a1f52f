// Numbers as users type them on the command line: decimal, or hex with 0x. A leading zero is
// decimal: "0100" is one hundred, never an octal sixty-four.
#pragma once

#include <optional>
#include <string_view>

namespace zelmar::tool {

// The value of `text`, or nothing when it is empty, signed, has a stray character, or does
// not fit in a long.
std::optional<long> ParseDecimalOrHex(std::string_view text);

}  // namespace zelmar::tool
