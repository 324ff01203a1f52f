// 4406 counter data shared by the deduction tests: the worked examples and the bit patterns
// a stage can show.
#pragma once

#include <cstdint>
#include <vector>

namespace zelmar::test {

struct DeductionExample {
  std::vector<std::uint8_t> before;
  int amount;
  std::vector<std::uint8_t> after;
};

inline const DeductionExample kDeductionExamples[] = {
    {{0x01, 0x0F, 0xFF, 0x03, 0x00}, 100, {0x01, 0x0F, 0x3F, 0xF8, 0xF0}},
    {{0x01, 0x00, 0x00, 0x00, 0x00}, 1, {0x00, 0xFE, 0xFE, 0xFE, 0xFE}},
    {{0x01, 0x0F, 0x3F, 0xF8, 0xF0}, 6572, {0x00, 0x00, 0x00, 0x00, 0x00}},
    {{0x01, 0x0F, 0x3F, 0xF8, 0xF0}, 0, {0x01, 0x0F, 0x3F, 0xF8, 0xF0}},
    {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {0xFE, 0xFF, 0xFF, 0xFF, 0x7F}},
};

// Bit patterns a stage holding `digit` units can show: top bits, bottom bits, and spread.
inline std::uint8_t CounterPattern(int digit, int kind) {
  if (digit == 0) return 0;
  if (digit == 8) return 0xFF;
  switch (kind % 3) {
    case 0: return static_cast<std::uint8_t>(0xFF00u >> digit);
    case 1: return static_cast<std::uint8_t>((1u << digit) - 1);
    default: {
      std::uint8_t b = 0;
      for (int bit = 0, set = 0; set < digit; bit = (bit + 3) % 8) {
        if (!((b >> bit) & 1u)) {
          b = static_cast<std::uint8_t>(b | (1u << bit));
          ++set;
        }
      }
      return b;
    }
  }
}

}  // namespace zelmar::test
