// The 4406 deduction as a pure function: the worked examples, the refusals, and every
// counter state the card can hold.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>

#include "src/cards/deduct_4406.h"
#include "tests/unit/counter_4406_examples.h"
#include "zelmar32.h"

namespace zelmar::cards::counter4406 {
namespace {

using test::CounterPattern;

Stages S(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e) {
  return {a, b, c, d, e};
}

TEST(Deduct4406, WorkedExamples) {
  struct Case {
    Stages from;
    int amount;
    Stages to;
  };
  const Case cases[] = {
      {S(0x01, 0x0F, 0xFF, 0x03, 0x00), 100, S(0x01, 0x0F, 0x3F, 0xF8, 0xF0)},
      {S(0x01, 0x00, 0x00, 0x00, 0x00), 1, S(0x00, 0xFE, 0xFE, 0xFE, 0xFE)},
      {S(0x01, 0x0F, 0x3F, 0xF8, 0xF0), 6572, S(0x00, 0x00, 0x00, 0x00, 0x00)},
      {S(0x01, 0x0F, 0x3F, 0xF8, 0xF0), 0, S(0x01, 0x0F, 0x3F, 0xF8, 0xF0)},
      {S(0xFE, 0xFF, 0xFF, 0xFF, 0xFF), 1, S(0xFE, 0xFF, 0xFF, 0xFF, 0x7F)},
      {S(0xFE, 0xFF, 0xFF, 0xFF, 0xFF), 32352, S(0x00, 0x01, 0x7F, 0x0F, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    const Deduction d = Deduct(c.from, c.amount);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.next, c.to);
  }
}

TEST(Deduct4406, RefusesNegativeAmountsAndAmountsAboveTheBalance) {
  const Stages card = S(0x01, 0x0F, 0x3F, 0xF8, 0xF0);  // 6572
  EXPECT_EQ(Deduct(card, 6573).result, IC_ERR_FAIL);
  EXPECT_EQ(Deduct(card, -1).result, IC_ERR_PARAM);
  EXPECT_EQ(Deduct(card, -32768).result, IC_ERR_PARAM);
  EXPECT_EQ(Deduct(S(0, 0, 0, 0, 0), 1).result, IC_ERR_FAIL);
}

// A borrow that would run past stage 0 while lower stages are full: the full stages are
// regrouped instead, and the value still comes out exact.
TEST(Deduct4406, RegroupsFullLowerStagesWhenTheBorrowRunsOut) {
  struct Case {
    Stages from;
    int amount;
  };
  const Case cases[] = {
      {S(0x00, 0x00, 0x00, 0xFF, 0xFF), 64},   // 72 - 64: stage 3 gives up its 8 units
      {S(0x00, 0x00, 0xFF, 0xFF, 0xFF), 512},  // 584 - 512
      {S(0x00, 0xFF, 0xFF, 0xFF, 0xFF), 4096}, {S(0x00, 0xFF, 0xFF, 0xFF, 0xFF), 4680},
      {S(0x00, 0x0F, 0xFF, 0x00, 0xFF), 2560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    const Deduction d = Deduct(c.from, c.amount);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(Value(d.next), Value(c.from) - c.amount);
    EXPECT_TRUE(WriteAllowed(c.from, d.next));
  }
}

TEST(Deduct4406, WriteAllowedFollowsTheCardsRule) {
  const Stages card = S(0x01, 0x00, 0x0F, 0x00, 0x00);
  EXPECT_TRUE(WriteAllowed(card, card));
  EXPECT_TRUE(WriteAllowed(card, S(0x00, 0xFE, 0xFE, 0x00, 0x00)));   // refills chain
  EXPECT_FALSE(WriteAllowed(card, S(0x01, 0x01, 0x0F, 0x00, 0x00)));  // a bit set, none lost
  EXPECT_TRUE(WriteAllowed(card, S(0x00, 0x00, 0x0F, 0xF0, 0x00)));   // through an empty stage
  EXPECT_FALSE(WriteAllowed(card, S(0x00, 0xFF, 0x1F, 0x00, 0x00)));  // a full stage lent nothing
  EXPECT_FALSE(WriteAllowed(card, S(0x01, 0x00, 0x0F, 0x80, 0x00)));  // nothing above lost
  EXPECT_FALSE(WriteAllowed(S(0x00, 0, 0, 0, 0), S(0x01, 0, 0, 0, 0)));
}

// The deduction step by step as first described, passes of borrowing from the top down
// included: nothing when the borrow runs past stage 0.
std::optional<Stages> AsDescribed(const Stages& from, int amount) {
  int d[5], n[5];
  const int a[5] = {amount / 4096, amount % 4096 / 512, amount % 512 / 64, amount % 64 / 8,
                    amount % 8};
  for (int k = 0; k < 5; ++k) n[k] = (d[k] = std::popcount(from[k])) - a[k];
  for (bool again = true; again;) {
    again = false;
    for (int k = 0; k < 5; ++k) {
      if (n[k] >= 0) continue;
      if (k == 0) return std::nullopt;
      n[k] += 8;
      n[k - 1] -= 1;
      again = true;
    }
  }
  Stages to = from;
  for (int k = 0; k < 5; ++k) {
    if (n[k] > d[k]) {
      to[k] = static_cast<std::uint8_t>(0xFF00u >> n[k]);
    } else {
      for (int bit = 7; std::popcount(to[k]) > n[k]; --bit)
        to[k] &= static_cast<std::uint8_t>(~(1u << bit));
    }
  }
  return to;
}

void CheckOne(const Stages& from, int amount, int& failures) {
  const Deduction d = Deduct(from, amount);
  const int balance = Value(from);
  const std::optional<Stages> described = AsDescribed(from, amount);
  const bool ok = amount <= balance ? d.result == 0 && WriteAllowed(from, d.next) &&
                                          Value(d.next) == balance - amount &&
                                          (!described || *described == d.next)
                                    : d.result == IC_ERR_FAIL && d.next == from;
  if (!ok && ++failures <= 5) {
    ADD_FAILURE() << "stages " << int(from[0]) << ' ' << int(from[1]) << ' ' << int(from[2]) << ' '
                  << int(from[3]) << ' ' << int(from[4]) << " amount " << amount << " result "
                  << d.result;
  }
}

// Every digit 0 to 8 in each of the five stages, in several bit patterns; for every state a
// spread of amounts around the stage weights and the balance, and for a sample of states
// every amount up to the balance. Wherever the plain borrowing works, the bytes are exactly
// those it gives.
TEST(Deduct4406, EveryCounterStateDeductsExactlyOrRefusesOnlyAboveTheBalance) {
  int failures = 0;
  int index = 0;
  std::uint32_t seed = 12345;
  for (int d0 = 0; d0 <= 8; ++d0)
    for (int d1 = 0; d1 <= 8; ++d1)
      for (int d2 = 0; d2 <= 8; ++d2)
        for (int d3 = 0; d3 <= 8; ++d3)
          for (int d4 = 0; d4 <= 8; ++d4, ++index) {
            const Stages from = {CounterPattern(d0, index), CounterPattern(d1, index + 1),
                                 CounterPattern(d2, index + 2), CounterPattern(d3, index),
                                 CounterPattern(d4, index + 1)};
            const int balance = Value(from);
            if (index % 997 == 0) {
              for (int amount = 0; amount <= balance + 1; ++amount)
                CheckOne(from, amount, failures);
              continue;
            }
            for (const int amount :
                 {0,    1,     7,           8,           9,       63,         64,
                  65,   511,   512,         513,         4095,    4096,       4097,
                  8192, 32767, balance / 2, balance - 1, balance, balance + 1}) {
              if (amount >= 0) CheckOne(from, amount, failures);
            }
            for (int r = 0; r < 8 && balance > 0; ++r) {
              seed = seed * 1664525u + 1013904223u;
              CheckOne(from, static_cast<int>(seed % static_cast<std::uint32_t>(balance + 1)),
                       failures);
            }
          }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zelmar::cards::counter4406
