// What every export shares: its linkage and the guard that keeps C++ exceptions inside.
#pragma once

#include <exception>

#include "src/results.h"
#include "zelmar32.h"

#if defined(_WIN32)
#define ZELMAR_EXPORT extern "C"
#else
#define ZELMAR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace zelmar {

// Runs an export's body; anything thrown inside (an allocation failure, above all) becomes
// kFail, so no exception ever reaches a C caller.
template <typename Body>
IcResult Guarded(Body&& body) noexcept {
  try {
    return static_cast<IcResult>(body());
  } catch (...) {
    return kFail;
  }
}

// Numeric arguments arrive in 32-bit slots; most exports take the low 16 bits, signed.
inline int Low16(int slot) { return static_cast<short>(static_cast<unsigned>(slot) & 0xFFFFu); }
inline int Low8(int slot) { return static_cast<int>(static_cast<unsigned>(slot) & 0xFFu); }

}  // namespace zelmar
