// Command frames as the tests expect them on the line (L, opcode, the address low byte first,
// the fields), spelled out byte by byte: a test never builds them with the library's code.
#pragma once

#include <cstdint>

#include "tests/support/bytes.h"

namespace zelmar::test {

// The read command: `countByte` bytes (0 stands for 256) at `address`.
inline Bytes ReadFrame(int address, int countByte) {
  return {5, 'R', static_cast<std::uint8_t>(address & 0xFF),
          static_cast<std::uint8_t>((address >> 8) & 0xFF), static_cast<std::uint8_t>(countByte)};
}

// The write command: `data` at `address`.
inline Bytes WriteFrame(int address, const Bytes& data) {
  return Concat(
      {{static_cast<std::uint8_t>(data.size() + 4), 'W', static_cast<std::uint8_t>(address & 0xFF),
        static_cast<std::uint8_t>((address >> 8) & 0xFF)},
       data});
}

}  // namespace zelmar::test
