// 4406 counter card: deducting from its value, its counter byte, and blowing its fuse, all
// through the flat memory calls.
#include <cstdint>

#include "card_4406.h"
#include "src/link/boundary.h"

namespace zelmar::cards::counter4406 {
namespace {

constexpr std::uint16_t kCountByteAddress = 9;
// Once bit 0 of stage 0 is clear, that stage holds at most 7 units.
constexpr int kMaxFusedValue = kMaxValue - kWeights[0];

// Deducts `amount` (0 up, full width) from the card: reads the counter, and writes the new
// pattern only when it is one the card accepts and worth exactly the balance less the amount.
Result DeductFromCard(serial::Handle handle, int amount) {
  if (amount < 0) return link::kErrParam;
  Stages current{};
  if (const Result r = ReadCounter(handle, current); r != 0) return r;
  const Deduction d = Deduct(current, amount);
  if (d.result != 0) return d.result;
  return IC_Write(handle, kAddress, kStages, d.next.data());
}

}  // namespace

}  // namespace zelmar::cards::counter4406

using namespace zelmar;
using namespace zelmar::cards;
using namespace zelmar::cards::counter4406;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount) {
  return Guarded([&] { return DeductFromCard(handle, Low16(amount)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    std::uint8_t byte = 0;
    if (const Result r = IC_Read(handle, kCountByteAddress, 1, &byte); r != 0) return r;
    return static_cast<Result>(SetBits(byte));
  });
}

// Clears the fuse bit (bit 0 of stage 0) and leaves `value` on the card. The figure is read
// as IC_RValue gives values, the 16-bit pattern unsigned, so every value the card can hold
// can be asked for. A figure the card cannot reach once the bit is cleared is refused
// before the bit is touched: a blown fuse cannot be restored.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value) {
  return Guarded([&]() -> Result {
    const int figure = static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu);
    if (figure > kMaxFusedValue) return link::kErrParam;
    Stages current{};
    if (const Result r = ReadCounter(handle, current); r != 0) return r;
    Stages fused = current;
    fused[0] = static_cast<std::uint8_t>(fused[0] & ~1u);
    const int fusedValue = Value(fused);
    if (figure > fusedValue || Deduct(fused, fusedValue - figure).result != 0) {
      return link::kErrParam;
    }
    if (const Result r = IC_Write(handle, kAddress, 1, fused.data()); r != 0) return r;
    const Result read = IC_RValue(handle);
    if (read < 0 && read >= -255) return read;
    // The value read back as unsigned 16 bits, the amount in full width: a figure far below
    // a value above 32767 still deducts exactly the difference.
    const int now = static_cast<std::uint16_t>(read);
    return DeductFromCard(handle, now - figure);
  });
}
