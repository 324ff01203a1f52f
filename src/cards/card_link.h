// What the card operations share: one command exchange whose reply lands in scratch space
// of the call, and counting the set bits of the card's counter bytes.
#pragma once

#include <bit>
#include <cstdint>

#include "src/link/link.h"

namespace zelmar::cards {

using link::Result;

inline constexpr int kMaxCode = 6;  // the longest code any card here takes (102 zone 1)

inline int SetBits(std::uint8_t byte) { return std::popcount(byte); }

// A frame of opcode, 16-bit address (low byte first) and up to kMaxCode field bytes.
struct Frame {
  std::uint8_t bytes[4 + kMaxCode];
  Frame(std::uint8_t opcode, std::uint16_t address, const std::uint8_t* fields, int count);
};

// Exchanges the frame; the reply's data (up to 256 bytes) go to `reply`, which the caller
// provides as a full reply area. Result: the data length, or a negative code.
Result Exchange(serial::Handle handle, const Frame& frame, std::uint8_t* reply);
Result Exchange(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* reply);

// Exchanges the frame and drops the reply: 0, or the link's negative code unchanged.
Result ExchangeOnly(serial::Handle handle, const Frame& frame);

// Reads exactly `count` bytes (1 to 255) at `address` in one read command: 0, a negative
// code of the link, or IC_ERR_LENGTH when the reader sent any other number of bytes.
Result ReadExact(serial::Handle handle, std::uint16_t address, int count, std::uint8_t* out);

}  // namespace zelmar::cards
