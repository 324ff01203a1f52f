// EEPROM writes that observe the first page boundary: the bytes up to the end of the page
// the write starts in go by a write of their own, the rest after them.
#include "src/memory/hex.h"
#include "src/memory/memory.h"
#include "src/api/boundary.h"

namespace zelmar::memory {
namespace {

Result WritePageAligned(serial::Handle handle, int address, int count, const std::uint8_t* buffer,
                        int pageSize) {
  // A negative address would give a negative position in the page.
  if (address < 0 || count < 0) return kErrParam;
  const int inPage = address % pageSize;
  const int toPageEnd = pageSize - inPage;
  if (inPage == 0 || count < toPageEnd) return Write(handle, address, count, buffer);
  if (const Result r = Write(handle, address, toPageEnd, buffer); r < 0) return r;
  if (count == toPageEnd) return 0;
  return Write(handle, address + toPageEnd, count - toPageEnd, buffer + toPageEnd);
}

}  // namespace
}  // namespace zelmar::memory

using zelmar::Guarded;
using zelmar::Low16;
namespace memory = zelmar::memory;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write24(ReaderHandle handle, int address, int count,
                                              const unsigned char* buffer) {
  return Guarded([&] {
    return memory::WritePageAligned(handle, Low16(address), Low16(count), buffer, 8);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write64(ReaderHandle handle, int address, int count,
                                              const unsigned char* buffer) {
  return Guarded([&] {
    return memory::WritePageAligned(handle, Low16(address), Low16(count), buffer, 32);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write24_Hex(ReaderHandle handle, int address, int count,
                                                  char* hex) {
  return Guarded([&] {
    return zelmar::hex::FromHex<memory::kHexBufferBytes>(
        hex, Low16(count), [&](const std::uint8_t* bytes, int n) {
          return memory::WritePageAligned(handle, Low16(address), n, bytes, 8);
        });
  });
}
