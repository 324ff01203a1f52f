// 4406 counter card: reading its value, deducting from the value, its counter byte, and
// blowing its fuse.
#include "src/cards/card_4406.h"

#include <cstdint>

#include "src/cards/card_facts.h"
#include "src/cards/card_link.h"
#include "src/cards/deduct_4406.h"
#include "src/memory/memory.h"

namespace zelmar::cards::counter4406 {
namespace {

// Once bit 0 of stage 0 is clear, that stage holds at most 7 units.
constexpr int kMaxFusedValue = kMaxValue - kWeights[0];

// The five counter bytes as the reader really sent them: 0, a negative code, or
// kErrLength for a reply of any other length. A new pattern is computed from these bytes.
Result ReadCounter(serial::Port& port, Stages& stages) {
  return memory::Read(port, kAddress, kStages, memory::CopySink, stages.data());
}

}  // namespace

Result ReadValue(serial::Port& port) {
  Stages stages{};
  if (const Result r = ReadCounter(port, stages); r < 0) return r;
  return static_cast<Result>(static_cast<std::uint16_t>(Value(stages)));
}

Result DeductFromCard(serial::Port& port, int amount) {
  if (amount < 0) return kErrParam;
  Stages current{};
  if (const Result r = ReadCounter(port, current); r != 0) return r;
  const Deduction d = Deduct(current, amount);
  if (d.result != 0) return d.result;
  const Result written = memory::Write(port, kAddress, kStages, d.next.data());
  // A failed write leaves the outcome unknown: a time-out or a garbled reply, a refusal (one
  // unchecked byte, which line noise can forge), a reply cut short or a read-back that
  // differs may each have been the line's fault while the card took the pattern. A caller
  // that retries would deduct twice: ask the card. Only its exact new pattern proves the
  // deduction; nothing is written again.
  if (written >= 0) return written;
  Stages now{};
  if (ReadCounter(port, now) == 0 && now == d.next) return 0;
  return written;
}

Result ReadCountByte(serial::Port& port) {
  std::uint8_t byte = 0;
  const Result r = memory::Read(port, k4406CountByteAddress, 1, memory::CopySink, &byte);
  if (r != 0) return r;
  return static_cast<Result>(SetBits(byte));
}

// Clears the fuse bit (bit 0 of stage 0). The figure is the 16-bit pattern read unsigned, so
// every value the card can hold can be asked for. It is refused before the bit is touched
// when the card cannot reach it: a blown fuse cannot be restored.
Result BlowFuse(serial::Port& port, int figure) {
  if (figure > kMaxFusedValue) return kErrParam;
  Stages current{};
  if (const Result r = ReadCounter(port, current); r != 0) return r;
  Stages fused = current;
  fused[0] = static_cast<std::uint8_t>(fused[0] & ~1u);
  const int fusedValue = Value(fused);
  if (figure > fusedValue || Deduct(fused, fusedValue - figure).result != 0) {
    return kErrParam;
  }
  if (const Result r = memory::Write(port, kAddress, 1, fused.data()); r != 0) return r;
  const Result read = ReadValue(port);
  if (read < 0 && read >= -255) return read;
  // The value read back as unsigned 16 bits, the amount in full width: a figure far below
  // a value above 32767 still deducts exactly the difference.
  const int now = static_cast<std::uint16_t>(read);
  return DeductFromCard(port, now - figure);
}

}  // namespace zelmar::cards::counter4406
