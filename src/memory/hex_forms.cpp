// Flat memory as hex text: reads written as text, writes converted from text first.
#include "hex.h"
#include "memory.h"
#include "src/link/boundary.h"

namespace zelmar::memory {
namespace {

void HexSink(void* target, int position, const std::uint8_t* data, int count) {
  hex::BytesToHex(data, count, static_cast<char*>(target) + 2 * position);
}

}  // namespace
}  // namespace zelmar::memory

using zelmar::Guarded;
using zelmar::Low16;
namespace memory = zelmar::memory;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Hex(ReaderHandle handle, int address, int count,
                                               char* hex) {
  return Guarded(
      [&] { return memory::Read(handle, Low16(address), Low16(count), memory::HexSink, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Hex(ReaderHandle handle, int address, int count,
                                                char* hex) {
  return Guarded([&] {
    const int n = Low16(count);
    if (n > memory::kHexBufferBytes) return zelmar::link::kErrParam;
    if (hex == nullptr) return zelmar::link::kErrParam;
    std::uint8_t bytes[memory::kHexBufferBytes];
    zelmar::hex::HexToBytes(hex, n, bytes);  // a count of 0 or below converts nothing
    return memory::Write(handle, Low16(address), n, bytes);
  });
}
