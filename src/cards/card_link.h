// What the card operations share: one command exchange whose reply lands in scratch space
// of the call, and counting the set bits of the card's counter bytes.
#pragma once

#include <bit>
#include <cstdint>

#include "src/cards/card_facts.h"
#include "src/link/frame.h"
#include "src/link/link.h"

namespace zelmar::cards {

using link::CommandFrame;

inline int SetBits(std::uint8_t byte) { return std::popcount(byte); }

// An opcode, a 16-bit address and the code bytes: how every code is presented or changed.
inline CommandFrame CodeFrame(std::uint8_t opcode, std::uint16_t address, const std::uint8_t* code,
                              int length) {
  return CommandFrame(opcode).Address(address).Bytes(code, length).Secret();
}

// Exchanges the frame; the reply's data (up to 256 bytes) go to `reply`, which the caller
// provides as a full reply area. Result: the data length, or a negative code.
Result Exchange(serial::Port& port, const CommandFrame& frame, std::uint8_t* reply);

// Exchanges the frame and drops the reply: 0, or the link's negative code unchanged.
Result ExchangeOnly(serial::Port& port, const CommandFrame& frame);

// The first data byte of a one-byte read at `address`: the counter bytes of the 102 and 1604.
Result ReadCounterByte(serial::Port& port, std::uint16_t address, std::uint8_t& byte);

}  // namespace zelmar::cards
