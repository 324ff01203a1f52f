// The hex text codec of every hex form: two characters per byte, high nibble first, no
// terminator. Decoding upper-cases the caller's text in place and validates nothing.
#pragma once

#include <cstdint>

#include "src/clear_secret.h"
#include "src/results.h"

namespace zelmar::memory::hex {

// Reads 2 × count characters, upper-casing each in place; stores count bytes. A count of 0
// or below converts nothing.
void HexToBytes(char* text, int count, std::uint8_t* bytes);
// Writes exactly 2 × count characters, nothing after them.
void BytesToHex(const std::uint8_t* bytes, int count, char* text);

// The front end of every call that takes its bytes as hex text: refuses null text and more
// than `kCapacity` bytes before the text is touched, decodes `count` bytes into scratch of
// the call, and hands them on as `use(bytes, count)`.
template <int kCapacity, typename Use>
Result FromHex(char* text, int count, Use&& use) {
  if (text == nullptr || count > kCapacity) return kErrParam;
  ClearedOnReturn<kCapacity> bytes;  // the hex code calls decode a code here
  HexToBytes(text, count, bytes.bytes);
  return use(bytes.bytes, count);
}

}  // namespace zelmar::memory::hex
