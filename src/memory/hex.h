// The hex text codec of every hex form: two characters per byte, high nibble first, no
// terminator. Decoding upper-cases the caller's text in place and validates nothing.
#pragma once

#include <cstdint>

namespace zelmar::hex {

// Reads 2 × count characters, upper-casing each in place; stores count bytes. A count of 0
// or below converts nothing.
void HexToBytes(char* text, int count, std::uint8_t* bytes);
// Writes exactly 2 × count characters, nothing after them.
void BytesToHex(const std::uint8_t* bytes, int count, char* text);

}  // namespace zelmar::hex
