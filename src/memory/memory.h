// Card memory by flat address, and the pieces every memory export shares. The arguments here
// are already taken from their slots (16-bit signed values).
#pragma once

#include <algorithm>
#include <cstdint>

#include "src/link/frame.h"
#include "src/link/link.h"

namespace zelmar::memory {

inline constexpr int kMaxReadChunk = 256;
inline constexpr int kMaxWriteChunk = 250;
inline constexpr int kHexBufferBytes = 2048;  // bytes a hex write form converts at most
inline constexpr int kEraseBytes = 2048;
inline constexpr unsigned kAddressSpace = 0x10000;  // flat addresses travel in 16 bits

// True when `count` bytes from `address` (taken as its unsigned 16-bit value, so -250 is
// 65286) run past the last address: the address field would wrap to byte 0.
inline bool RunsPastAddressSpace(int address, int count) {
  return (static_cast<unsigned>(address) & 0xFFFFu) + static_cast<unsigned>(count) > kAddressSpace;
}

// Cuts `count` bytes into chunks of at most `chunk` bytes and calls `body(done, n)` for each
// in order, `done` being the bytes the earlier chunks covered. The first negative result
// ends it.
template <typename Body>
Result ForEachChunk(int count, int chunk, Body&& body) {
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, chunk);
    if (const Result r = body(done, n); r < 0) return r;
    done += n;
  }
  return 0;
}

// The write command: `count` bytes at `address`.
inline link::CommandFrame WriteFrame(std::uint8_t opcode, int address, const std::uint8_t* data,
                                     int count) {
  return link::CommandFrame(opcode).Address(address).Bytes(data, count);
}

// Exchanges `frame` with the reply received into scratch, then stores at most `asked` bytes
// of it at `dst`. A reply longer than asked ends with kErrLength and stores nothing. A
// failed exchange still leaves at `dst` whatever data came with it (a reply with a non-zero
// status), bounded by `asked`.
Result TransactBounded(serial::Port& port, const link::CommandFrame& frame, std::uint8_t* dst,
                       int asked);
// The same for one further response after LinkSend. `refused` is set when the reply came
// whole but longer than asked (its kErrLength is this call's, not the reader's status 0x82).
Result ReceiveBounded(serial::Port& port, std::uint8_t* dst, int asked, bool* refused);

// Where read bytes go: copied, or written as two hex characters each.
using ChunkSink = void (*)(void* target, int position, const std::uint8_t* data, int count);
void CopySink(void* target, int position, const std::uint8_t* data, int count);
void HexSink(void* target, int position, const std::uint8_t* data, int count);

// The flat read of IC_Read and IC_Read_Hex; each reply's data go to `sink` at the byte
// position of the request they belong to.
Result Read(serial::Port& port, int address, int count, ChunkSink sink, void* target);
// IC_Write: chunks of 250 bytes, the replies collected and compared once at the end.
// `secrecy`: the bytes are a code (the trace masks them).
Result Write(serial::Port& port, int address, int count, const std::uint8_t* buffer,
             link::Secrecy secrecy = link::Secrecy::kPlain);
// Writes `count` bytes of FF (at most kEraseBytes) at `address`.
Result Erase(serial::Port& port, int address, int count);
// Writes the `count` bytes the hex text stands for (at most kHexBufferBytes), the text
// upper-cased in place.
Result WriteHex(serial::Port& port, int address, int count, char* text);

// EEPROM writes that observe the first page boundary (pages of 8 or 32 bytes): the bytes up
// to the end of the page the write starts in go by a write of their own, the rest after them.
inline constexpr int kEeprom8Page = 8;
inline constexpr int kEeprom32Page = 32;
Result WritePageAligned(serial::Port& port, int address, int count, const std::uint8_t* buffer,
                        int pageSize);
Result WritePageAlignedHex(serial::Port& port, int address, int count, char* text, int pageSize);

// The 4-byte value forms, least significant byte first whatever the host's byte order. A
// read that comes back short leaves the variable as it was.
Result ReadValue(serial::Port& port, int address, void* value);
Result WriteValue(serial::Port& port, int address, std::uint32_t value);

}  // namespace zelmar::memory
