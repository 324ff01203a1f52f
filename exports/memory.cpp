// Flat memory: bytes, erasing, and the 4-byte value forms.
#include <bit>

#include "exports/boundary.h"
#include "src/memory/memory.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read(ReaderHandle handle, int address, int count,
                                           unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::Read(port, Low16(address), Low16(count), memory::CopySink, buffer);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write(ReaderHandle handle, int address, int count,
                                            const unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::Write(port, Low16(address), Low16(count), buffer);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Erase(ReaderHandle handle, int address, int count) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::Erase(port, Low16(address), Low16(count));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Int(ReaderHandle handle, int address, int* value) {
  return GuardedCall(
      handle, [&](serial::Port& port) { return memory::ReadValue(port, Low16(address), value); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Float(ReaderHandle handle, int address, float* value) {
  return GuardedCall(
      handle, [&](serial::Port& port) { return memory::ReadValue(port, Low16(address), value); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Int(ReaderHandle handle, int address, int value) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WriteValue(port, Low16(address), static_cast<std::uint32_t>(value));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Float(ReaderHandle handle, int address, float value) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::WriteValue(port, Low16(address), std::bit_cast<std::uint32_t>(value));
  });
}
