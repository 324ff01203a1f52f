// EEPROM writes that observe the first page boundary: the bytes up to the end of the page
// the write starts in go by a write of their own, the rest after them.
#include "src/memory/hex.h"
#include "src/memory/memory.h"

namespace zelmar::memory {

Result WritePageAligned(serial::Port& port, int address, int count, const std::uint8_t* buffer,
                        int pageSize) {
  // A negative address would give a negative position in the page.
  if (address < 0 || count < 0) return kErrParam;
  const int inPage = address % pageSize;
  const int toPageEnd = pageSize - inPage;
  if (inPage == 0 || count < toPageEnd) return Write(port, address, count, buffer);
  if (const Result r = Write(port, address, toPageEnd, buffer); r < 0) return r;
  if (count == toPageEnd) return 0;
  return Write(port, address + toPageEnd, count - toPageEnd, buffer + toPageEnd);
}

Result WritePageAlignedHex(serial::Port& port, int address, int count, char* text, int pageSize) {
  return hex::FromHex<kHexBufferBytes>(text, count, [&](const std::uint8_t* bytes, int n) {
    return WritePageAligned(port, address, n, bytes, pageSize);
  });
}

}  // namespace zelmar::memory
