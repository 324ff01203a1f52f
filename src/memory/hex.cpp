/*
 * Converts hex text to bytes and back by character arithmetic; the caller sizes both buffers.
 */
#include "src/memory/hex.h"

namespace zelmar::memory::hex {
namespace {

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Not masked to 4 bits: a character that is no hex digit carries its upper bits along.
std::uint8_t CharValue(char c) {
  // '9' (0x39) gives 9 and 'A' (0x41) gives 10; a lower-case 'a' would give 42, so HexToBytes
  // upper-cases first.
  const auto u = static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(u > '9' ? u - 0x37 : u - 0x30);
}

char Digit(unsigned nibble) {
  return static_cast<char>(nibble < 10 ? nibble + 0x30 : nibble + 0x37);
}

}  // namespace

void HexToBytes(char* text, int count, std::uint8_t* bytes) {
  for (int k = 0; k < count; ++k) {
    text[2 * k] = UpperCase(text[2 * k]);
    text[2 * k + 1] = UpperCase(text[2 * k + 1]);
    // The cast drops what the shift pushes past 8 bits, but the low character's extra bits stay:
    // "2G" decodes to 0x30.
    const auto high = static_cast<std::uint8_t>(CharValue(text[2 * k]) << 4);
    bytes[k] = static_cast<std::uint8_t>(high | CharValue(text[2 * k + 1]));
  }
}

void BytesToHex(const std::uint8_t* bytes, int count, char* text) {
  for (int k = 0; k < count; ++k) {
    text[2 * k] = Digit(bytes[k] >> 4);
    text[2 * k + 1] = Digit(bytes[k] & 0x0Fu);
  }
}

}  // namespace zelmar::memory::hex
