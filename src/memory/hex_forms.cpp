// Flat memory as hex text: reads written as text, writes converted from text first.
#include "src/memory/hex.h"
#include "src/memory/memory.h"
#include "src/api/boundary.h"

using zelmar::Guarded;
using zelmar::Low16;
namespace memory = zelmar::memory;

// The sink turns each chunk into text as it arrives, so a read that fails later leaves the earlier
// chunks' digits in hex.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Hex(ReaderHandle handle, int address, int count,
                                               char* hex) {
  return Guarded(
      [&] { return memory::Read(handle, Low16(address), Low16(count), memory::HexSink, hex); });
}

// Once pointer and count pass, FromHex upper-cases the caller's text before anything is sent, so
// it is changed even when the write fails.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Hex(ReaderHandle handle, int address, int count,
                                                char* hex) {
  return Guarded([&] {
    return zelmar::hex::FromHex<memory::kHexBufferBytes>(
        hex, Low16(count), [&](const std::uint8_t* bytes, int n) {
          return memory::Write(handle, Low16(address), n, bytes);
        });
  });
}
