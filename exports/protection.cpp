// Protection memory.
#include "exports/boundary.h"
#include "src/memory/protection.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadProtection(ReaderHandle handle, int address, int count,
                                                     unsigned char* flags) {
  return Guarded(
      [&] { return memory::ReadProtection(handle, Low16(address), Low16(count), flags); });
}

// The read with the data carries 8-bit fields.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadWithProtection(ReaderHandle handle, int address,
                                                         int count, unsigned char* buffer) {
  return Guarded(
      [&] { return memory::ReadWithProtection(handle, Low8(address), Low8(count), buffer); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteProtection(ReaderHandle handle, int address, int count,
                                                      unsigned char* buffer) {
  return Guarded(
      [&] { return memory::WriteProtection(handle, Low16(address), Low16(count), buffer); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteWithProtection(ReaderHandle handle, int address,
                                                          int count, unsigned char* buffer) {
  return Guarded(
      [&] { return memory::WriteWithProtection(handle, Low16(address), Low16(count), buffer); });
}
