// EEPROM writes that observe the first page boundary: the bytes up to the end of the page
// the write starts in go by a write of their own, the rest after them.
#include "hex.h"
#include "memory.h"
#include "src/link/boundary.h"

namespace zelmar::memory {
namespace {

Result WritePageAligned(serial::Handle handle, int address, int count, const std::uint8_t* buffer,
                        int pageSize) {
  // A negative address would give a negative position in the page.
  if (address < 0 || count < 0) return link::kErrParam;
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
    const int n = Low16(count);
    if (n > memory::kHexBufferBytes || hex == nullptr) return zelmar::link::kErrParam;
    std::uint8_t bytes[memory::kHexBufferBytes];
    zelmar::hex::HexToBytes(hex, n, bytes);
    return memory::WritePageAligned(handle, Low16(address), n, bytes, 8);
  });
}
