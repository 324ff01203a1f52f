// 4406 counter card: reading its value, presenting its password, deducting from the value,
// its counter byte, and blowing its fuse.
#include <cstdint>

#include "src/api/boundary.h"
#include "src/cards/card_link.h"
#include "src/cards/deduct_4406.h"
#include "src/link/commands.h"
#include "src/link/trace.h"
#include "src/memory/memory.h"

namespace zelmar::cards::counter4406 {
namespace {

constexpr std::uint16_t kPasswordAddress = 0x000A;
constexpr std::uint16_t kCountByteAddress = 9;
// Once bit 0 of stage 0 is clear, that stage holds at most 7 units.
constexpr int kMaxFusedValue = kMaxValue - kWeights[0];

// The five counter bytes as the reader really sent them: 0, a negative code, or
// kErrLength for a reply of any other length. A new pattern is computed from these bytes.
Result ReadCounter(serial::Handle handle, Stages& stages) {
  return memory::Read(handle, kAddress, kStages, memory::CopySink, stages.data());
}

// The value as IC_RValue gives it: values from 32768 up come out as their 16-bit pattern,
// never in -255..-1.
Result ReadValue(serial::Handle handle) {
  Stages stages{};
  if (const Result r = ReadCounter(handle, stages); r < 0) return r;
  return static_cast<Result>(static_cast<std::uint16_t>(Value(stages)));
}

// Deducts `amount` (0 up, full width) from the card: reads the counter, and writes the new
// pattern only when it is one the card accepts and worth exactly the balance less the amount.
Result DeductFromCard(serial::Handle handle, int amount) {
  if (amount < 0) return kErrParam;
  Stages current{};
  if (const Result r = ReadCounter(handle, current); r != 0) return r;
  const Deduction d = Deduct(current, amount);
  if (d.result != 0) return d.result;
  const Result written = memory::Write(handle, kAddress, kStages, d.next.data());
  // A failed write leaves the outcome unknown: a time-out or a garbled reply, a refusal (one
  // unchecked byte, which line noise can forge), a reply cut short or a read-back that
  // differs may each have been the line's fault while the card took the pattern. A caller
  // that retries would deduct twice: ask the card. Only its exact new pattern proves the
  // deduction; nothing is written again.
  if (written >= 0) return written;
  Stages now{};
  if (ReadCounter(handle, now) == 0 && now == d.next) return 0;
  return written;
}

// Clears the fuse bit (bit 0 of stage 0) and leaves `value` on the card. The figure is read
// as IC_RValue gives values, the 16-bit pattern unsigned, so every value the card can hold
// can be asked for. A figure the card cannot reach once the bit is cleared is refused
// before the bit is touched: a blown fuse cannot be restored.
Result Fuse(serial::Handle handle, int value) {
  const int figure = static_cast<std::uint16_t>(static_cast<unsigned>(value) & 0xFFFFu);
  if (figure > kMaxFusedValue) return kErrParam;
  Stages current{};
  if (const Result r = ReadCounter(handle, current); r != 0) return r;
  Stages fused = current;
  fused[0] = static_cast<std::uint8_t>(fused[0] & ~1u);
  const int fusedValue = Value(fused);
  if (figure > fusedValue || Deduct(fused, fusedValue - figure).result != 0) return kErrParam;
  if (const Result r = memory::Write(handle, kAddress, 1, fused.data()); r != 0) return r;
  const Result read = ReadValue(handle);
  if (read < 0 && read >= -255) return read;
  // The value read back as unsigned 16 bits, the amount in full width: a figure far below
  // a value above 32767 still deducts exactly the difference.
  const int now = static_cast<std::uint16_t>(read);
  return DeductFromCard(handle, now - figure);
}

}  // namespace
}  // namespace zelmar::cards::counter4406

using namespace zelmar;
using namespace zelmar::cards;
using namespace zelmar::cards::counter4406;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle) {
  return Guarded([&] { return ReadValue(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle,
                                                    const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&]() -> Result {
    if (code == nullptr) return kErrParam;
    return ExchangeOnly(handle, CodeFrame(command::kPresentCode, kPasswordAddress, code, 3));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount) {
  return Guarded([&] { return DeductFromCard(handle, Low16(amount)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    std::uint8_t byte = 0;
    const Result r = memory::Read(handle, kCountByteAddress, 1, memory::CopySink, &byte);
    if (r != 0) return r;
    return static_cast<Result>(SetBits(byte));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value) {
  return Guarded([&] { return Fuse(handle, value); });
}
