// Card memory by flat address, and the pieces every memory export shares. The arguments here
// are already taken from their slots (16-bit signed values).
#pragma once

#include <cstdint>

#include "src/link/link.h"

namespace zelmar::memory {

using link::Result;

inline constexpr int kMaxReadChunk = 256;
inline constexpr int kMaxWriteChunk = 250;
inline constexpr int kHexBufferBytes = 2048;  // bytes a hex write form converts at most
inline constexpr int kEraseBytes = 2048;

// The reader's data of one read, with nothing stored past `asked` bytes.
enum class OnFailure { kKeepNothing, kKeepData };

// Exchanges `frame` with the reply received into scratch, then stores at most `asked` bytes
// of it at `dst`. A reply longer than asked ends with kErrLength and stores nothing. With
// kKeepData a failed exchange still leaves at `dst` whatever data came with it (a reply with
// a non-zero status), bounded by `asked`.
Result TransactBounded(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* dst,
                       int asked, OnFailure onFailure);
// The same for one further response after LinkSend.
Result ReceiveBounded(serial::Handle handle, std::uint8_t* dst, int asked, OnFailure onFailure);

// What to do with each read chunk's bytes: copy them, or write them as text.
using ChunkSink = void (*)(void* target, int position, const std::uint8_t* data, int count);

// The flat read of IC_Read and IC_Read_Hex; each reply's data go to `sink` at the byte
// position of the request they belong to.
Result Read(serial::Handle handle, int address, int count, ChunkSink sink, void* target);
Result Read(serial::Handle handle, int address, int count, std::uint8_t* buffer);
// IC_Write: chunks of 250 bytes, the replies collected and compared once at the end.
Result Write(serial::Handle handle, int address, int count, const std::uint8_t* buffer);

// The two address bytes of a 16-bit address pattern plus an offset, low byte first.
inline void PutAddress(std::uint8_t* at, int address, int offset) {
  const auto value = static_cast<std::uint16_t>(static_cast<unsigned>(address + offset) & 0xFFFFu);
  at[0] = static_cast<std::uint8_t>(value & 0xFFu);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace zelmar::memory
