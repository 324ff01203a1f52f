// The arithmetic of the 4406 counter: five stages of eight bits, stage 0 (card address 8)
// weighing 4096 down to stage 4 (address 12) weighing 1; every set bit of a stage counts one
// unit of its weight. Pure functions, no card access, so they can be proved exhaustively.
#pragma once

#include <array>
#include <cstdint>

#include "src/results.h"

namespace zelmar::cards::counter4406 {

inline constexpr int kStages = 5;
inline constexpr std::uint16_t kAddress = 8;
inline constexpr int kWeights[kStages] = {4096, 512, 64, 8, 1};
inline constexpr int kMaxValue = 8 * (4096 + 512 + 64 + 8 + 1);  // 37448

using Stages = std::array<std::uint8_t, kStages>;

int Value(const Stages& stages);

// Whether the card can carry out one write of `next` over `current`: a bit may only be
// cleared, except that a stage may be refilled when the stage above it loses a bit in the
// same write. A stage that may be refilled and ends below full has lost a bit after its
// refill, so refills chain down through it, whatever its byte shows. The value never rises.
bool WriteAllowed(const Stages& current, const Stages& next);

struct Deduction {
  Result result;  // 0, kErrParam (negative amount) or kFail (refused)
  Stages next;    // the bytes to write when result is 0
};

// The new counter bytes after deducting `amount` (in full width), or a refusal. A success is
// always a write the card accepts whose value is exactly the old value less the amount.
Deduction Deduct(const Stages& current, int amount);

}  // namespace zelmar::cards::counter4406
