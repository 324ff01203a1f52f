// Memory addressed by 264-byte pages (flash). Pages, offsets and counts are whole 32-bit
// values: a request must lie within pages 0 to 65535, its offset within the page, its count
// 1 to 32767.
#pragma once

#include <cstdint>

#include "src/memory/memory.h"

namespace zelmar::memory {

// The two page writes: the direct write and the write through the card's buffer.
enum class PageWrite { kDirect, kByBuffer };

Result PagedRead(serial::Port& port, int page, int offset, int count, ChunkSink sink, void* target);
Result PagedWrite(serial::Port& port, int page, int offset, int count, const std::uint8_t* buffer,
                  PageWrite how);
// From hex text (at most kHexBufferBytes bytes), upper-cased in place.
Result PagedWriteHex(serial::Port& port, int page, int offset, int count, char* text,
                     PageWrite how);

}  // namespace zelmar::memory
