// Protection memory.
#include "src/memory/protection.h"
#include "exports/boundary.h"

using namespace zelmar;

// Address and count are cut to 16 bits first, so a count of 65537 acts as 1; flags needs room for
// one byte per address.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadProtection(ReaderHandle handle, int address, int count,
                                                     unsigned char* flags) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::ReadProtection(port, Low16(address), Low16(count), flags);
  });
}

// The read with the data carries 8-bit fields.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadWithProtection(ReaderHandle handle, int address,
                                                         int count, unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    // Up to two bytes are stored per address, and the count wraps at 256: 257 acts as 1 and needs
    // 2 bytes.
    return memory::ReadWithProtection(port, Low8(address), Low8(count), buffer);
  });
}

// The buffer works both ways: the reader's reports replace the bytes to write, so a caller who
// still needs them must keep a copy.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteProtection(ReaderHandle handle, int address, int count,
                                                      unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WriteProtection(port, Low16(address), Low16(count), buffer);
  });
}

// Puts reports into its buffer as IC_WriteProtection does.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteWithProtection(ReaderHandle handle, int address,
                                                          int count, unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WriteWithProtection(port, Low16(address), Low16(count), buffer);
  });
}
