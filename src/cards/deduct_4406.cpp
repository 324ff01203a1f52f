#include "src/cards/deduct_4406.h"

#include <bit>

#include "src/results.h"

namespace zelmar::cards::counter4406 {
namespace {

int Bits(std::uint8_t b) { return std::popcount(b); }

// Clears set bits from bit 7 down until `n` remain; the lower set bits survive.
std::uint8_t KeepLowest(std::uint8_t byte, int n) {
  for (int bit = 7; bit >= 0 && Bits(byte) > n; --bit) {
    byte = static_cast<std::uint8_t>(byte & ~(1u << bit));
  }
  return byte;
}

// A refilled stage: exactly `n` set bits at the top, bits 7 down to 8 - n.
std::uint8_t TopBits(int n) { return static_cast<std::uint8_t>(0xFF00u >> n); }

// The most that stages below `stage` can hold: every one of them full.
constexpr int MaxBelow(int stage) {
  int sum = 0;
  for (int k = stage + 1; k < kStages; ++k) sum += 8 * kWeights[k];
  return sum;
}

// Whether the stage below may be refilled after this one went from `old` to `next`: this
// stage lost a bit, or it could itself have been refilled and ends below full (a refilled
// stage lends its bit on by losing one).
bool LendsBelow(std::uint8_t old, std::uint8_t next, bool mayRefill) {
  return (old & ~next) != 0 || (mayRefill && next != 0xFF);
}

// Depth-first search for a pattern of value `remaining` in stages `stage` onwards that the
// card accepts. Few candidates survive the bound: at most two digits per stage.
bool Search(const Stages& current, int stage, int remaining, bool mayRefill, Stages& next) {
  if (stage == kStages) return remaining == 0;
  const int weight = kWeights[stage];
  const int have = Bits(current[stage]);
  int high = remaining / weight;
  if (high > 8) high = 8;
  for (int n = high; n >= 0; --n) {
    const int rest = remaining - n * weight;
    if (rest > MaxBelow(stage)) break;
    if (n > have && !mayRefill) continue;
    next[stage] = n <= have ? KeepLowest(current[stage], n) : TopBits(n);
    if (Search(current, stage + 1, rest, LendsBelow(current[stage], next[stage], mayRefill),
               next)) {
      return true;
    }
  }
  return false;
}

// Subtraction stage by stage with a borrow from the stage above, and the new bytes made from
// the old ones: false when the borrow runs past stage 0.
bool Subtract(const Stages& current, int amount, Stages& next) {
  int digit[kStages];
  int rest = amount;
  for (int k = 0; k < kStages; ++k) {
    digit[k] = Bits(current[k]) - rest / kWeights[k];
    rest %= kWeights[k];
  }
  for (int k = kStages - 1; k > 0; --k) {
    if (digit[k] < 0) {
      digit[k] += 8;
      digit[k - 1] -= 1;
    }
  }
  if (digit[0] < 0) return false;
  for (int k = 0; k < kStages; ++k) {
    const int have = Bits(current[k]);
    if (digit[k] == have) {
      next[k] = current[k];
    } else if (digit[k] < have) {
      next[k] = KeepLowest(current[k], digit[k]);
    } else {
      next[k] = TopBits(digit[k]);
    }
  }
  return true;
}

}  // namespace

int Value(const Stages& stages) {
  int value = 0;
  for (int k = 0; k < kStages; ++k) value += Bits(stages[k]) * kWeights[k];
  return value;
}

bool WriteAllowed(const Stages& current, const Stages& next) {
  bool mayRefill = false;
  for (int k = 0; k < kStages; ++k) {
    if ((next[k] & ~current[k]) != 0 && !mayRefill) return false;
    mayRefill = LendsBelow(current[k], next[k], mayRefill);
  }
  return Value(next) <= Value(current);
}

Deduction Deduct(const Stages& current, int amount) {
  if (amount < 0) return {kErrParam, current};
  const int balance = Value(current);
  if (amount > balance) return {kFail, current};
  Stages next = current;
  // The plain subtraction first; where its borrow runs past stage 0, or its pattern is one
  // the card would not take, regroup: search for an accepted pattern of the same value.
  if (!Subtract(current, amount, next) || !WriteAllowed(current, next)) {
    next = current;
    if (!Search(current, 0, balance - amount, false, next)) return {kFail, current};
  }
  if (!WriteAllowed(current, next) || Value(next) != balance - amount) {
    return {kFail, current};
  }
  return {0, next};
}

}  // namespace zelmar::cards::counter4406
