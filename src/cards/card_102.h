// Fixed places of the 102 card's memory.
#pragma once

#include <cstdint>
#include <optional>

#include "src/link/boundary.h"

namespace zelmar::cards::card102 {

inline constexpr std::uint16_t kCodeAddress = 10;
inline constexpr int kCodeLength = 2;
inline constexpr std::uint16_t kCounterAddress = 12;
inline constexpr std::uint16_t kFuseAddress = 0x00C2;
inline constexpr int kMaxEraseLength = 178;

struct Zone {
  std::uint16_t address;
  int length;
};

// The AZ code of zone 1 or 2; any other selector is refused.
inline std::optional<Zone> AzZone(int slot) {
  switch (Low16(slot)) {
    case 1: return Zone{86, 6};
    case 2: return Zone{156, 4};
    default: return std::nullopt;
  }
}

}  // namespace zelmar::cards::card102
