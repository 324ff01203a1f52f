// Hex forms of flat memory: reads written as text, writes converted from text first.
#include "exports/boundary.h"
#include "src/memory/memory.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Hex(ReaderHandle handle, int address, int count,
                                               char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::Read(port, Low16(address), Low16(count), memory::HexSink, hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Hex(ReaderHandle handle, int address, int count,
                                                char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WriteHex(port, Low16(address), Low16(count), hex);
  });
}
