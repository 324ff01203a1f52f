// Page-aligned EEPROM writes (8-byte and 32-byte pages).
#include "exports/boundary.h"
#include "src/memory/memory.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write24(ReaderHandle handle, int address, int count,
                                              const unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WritePageAligned(port, Low16(address), Low16(count), buffer,
                                    memory::kEeprom8Page);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write64(ReaderHandle handle, int address, int count,
                                              const unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WritePageAligned(port, Low16(address), Low16(count), buffer,
                                    memory::kEeprom32Page);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write24_Hex(ReaderHandle handle, int address, int count,
                                                  char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WritePageAlignedHex(port, Low16(address), Low16(count), hex,
                                       memory::kEeprom8Page);
  });
}
