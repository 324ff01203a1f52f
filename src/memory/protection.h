// Protection flags: read, set, read with the data, and write with protection. The arguments
// are already taken from their slots.
#pragma once

#include <cstdint>

#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::memory {

// The flags of `count` bytes from `address`, all within bytes 0 to 31; one byte per flag.
Result ReadProtection(serial::Port& port, int address, int count, std::uint8_t* flags);
// `count` bytes (1 to 255) from the 8-bit `address`, then their flags as '0' or '1' right
// behind them: the buffer takes 2 × count bytes.
Result ReadWithProtection(serial::Port& port, int address, int count, std::uint8_t* buffer);
// Sets the flags of bytes 0 to 31; the reader's reply goes back over the caller's bytes.
Result WriteProtection(serial::Port& port, int address, int count, std::uint8_t* buffer);
// Writes the bytes and protects them, in chunks; what the reader reported replaces the
// caller's data.
Result WriteWithProtection(serial::Port& port, int address, int count, std::uint8_t* buffer);

}  // namespace zelmar::memory
