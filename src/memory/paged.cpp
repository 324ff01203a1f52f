// Memory addressed by 264-byte pages: every chunk is preceded by its page select, a request
// runs on into the following pages, reads are checked for length and writes read back.
#include "src/memory/paged.h"

#include <algorithm>
#include <cstring>

#include "src/link/commands.h"
#include "src/memory/hex.h"
#include "src/memory/memory.h"

namespace zelmar::memory {
namespace {

// A page is larger than either chunk size, so a full page takes two reads (256 and 8 bytes) or two
// writes (224 and 40).
constexpr int kPageSize = 264;
constexpr int kMaxPage = 65535;
constexpr int kMaxCount = 32767;
constexpr int kPagedWriteChunk = 224;

// Pages, offsets and counts come as whole 32-bit values; the request must stay within what
// two page bytes and the 16-bit positions can carry, up to its last page.
bool ValidRequest(int page, int offset, int count) {
  if (page < 0 || page > kMaxPage || offset < 0 || offset >= kPageSize) return false;
  if (count < 1 || count > kMaxCount) return false;
  // The -1 makes this the page of the last byte, not of the one after it. On page 65535 at offset
  // 260, 4 bytes give 263 / 264 = 0 and pass; 5 bytes give 264 / 264 = 1, page 65536, and are
  // refused.
  const int lastPage = page + (offset + count - 1) / kPageSize;
  return lastPage <= kMaxPage;
}

Result SelectPage(serial::Port& port, int page) {
  return link::LinkSend(port, link::CommandFrame(link::command::kSelectPage).Address(page).data());
}

// Calls `body(page, offset, n, done)` for the bytes of each page the request covers.
template <typename Body>
Result ForEachPage(int page, int offset, int count, Body&& body) {
  // Page 10, offset 200, count 400 becomes 64 bytes on page 10, 264 on page 11 and 72 on page 12,
  // with done at 0, 64 and 328. Needs a request that passed ValidRequest, as nothing is checked
  // here.
  int done = 0;
  for (;;) {
    // Equality counts as the last page; otherwise a request ending exactly at a page's end would
    // go on to the next page with 0 bytes.
    const bool last = offset + count <= kPageSize;
    const int n = last ? count : kPageSize - offset;
    // Any result other than 0 ends the walk, so a body must return 0, not a byte count, to go on.
    if (const Result r = body(page, offset, n, done); r != 0) return r;
    if (last) return 0;
    done += n;
    ++page;
    offset = 0;
    count -= n;
  }
}

}  // namespace

Result PagedRead(serial::Port& port, int page, int offset, int count, ChunkSink sink,
                 void* target) {
  if (!ValidRequest(page, offset, count) || target == nullptr) return kErrParam;
  return ForEachPage(page, offset, count, [&](int p, int o, int n, int done) -> Result {
    std::uint8_t reply[link::kMaxData];
    return ForEachChunk(n, kMaxReadChunk, [&](int inPage, int size) -> Result {
      if (const Result r = SelectPage(port, p); r != 0) return r;
      const Result r = link::LinkTransact(port, link::ReadFrame(o + inPage, size).data(), reply);
      // A link failure unchanged; L bytes where size were asked for: -L.
      if (r != size) return static_cast<Result>(r < 0 ? r : -r);
      sink(target, done + inPage, reply, size);
      return 0;
    });
  });
}

Result PagedWrite(serial::Port& port, int page, int offset, int count, const std::uint8_t* buffer,
                  PageWrite how) {
  const std::uint8_t opcode =
      how == PageWrite::kDirect ? link::command::kWriteProtection : link::command::kWriteMemory;
  if (!ValidRequest(page, offset, count) || buffer == nullptr) return kErrParam;
  return ForEachPage(page, offset, count, [&](int p, int o, int n, int done) -> Result {
    std::uint8_t reply[link::kMaxData];
    return ForEachChunk(n, kPagedWriteChunk, [&](int inPage, int size) -> Result {
      const std::uint8_t* const data = buffer + done + inPage;
      if (const Result r = SelectPage(port, p); r != 0) return r;
      const Result r =
          link::LinkTransact(port, WriteFrame(opcode, o + inPage, data, size).data(), reply);
      if (r < 0) return r;
      // Bytes the reply does not hold count as different; bytes beyond the chunk are ignored.
      if (r < size || std::memcmp(reply, data, static_cast<std::size_t>(size)) != 0) {
        return kFail;
      }
      return 0;
    });
  });
}

Result PagedWriteHex(serial::Port& port, int page, int offset, int count, char* text,
                     PageWrite how) {
  return hex::FromHex<kHexBufferBytes>(text, count, [&](const std::uint8_t* bytes, int n) {
    return PagedWrite(port, page, offset, n, bytes, how);
  });
}

}  // namespace zelmar::memory
