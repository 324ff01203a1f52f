// What every export shares: its linkage, the guard that keeps C++ exceptions inside, and the
// narrowing of its argument slots. A face function does four things only: narrow its slots,
// guard, call one named operation of the layers below, and hand back its result. Whether a
// call's bytes are secret is said by its command frames, below the face.
#pragma once

#include <cstdint>
#include <exception>
#include <span>

#include "src/cards/card_facts.h"
#include "src/results.h"
#include "src/serial/ports.h"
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

// The same for a call on a reader: the handle is resolved once, and the handle's calls take
// turns, each whole (its exchange lock is held from the body's first byte to its last).
template <typename Body>
IcResult GuardedCall(ReaderHandle handle, Body&& body) noexcept {
  return Guarded([&] {
    const serial::Call call = serial::BeginCall(handle);
    return body(call.port());
  });
}

// The same for the calls that open a port: a failure is the handle -1.
template <typename Body>
ReaderHandle GuardedOpen(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

// Numeric arguments arrive in 32-bit slots; most exports take the low 16 bits, signed.
inline int Low16(int slot) { return static_cast<short>(static_cast<unsigned>(slot) & 0xFFFFu); }
inline int Low8(int slot) { return static_cast<int>(static_cast<unsigned>(slot) & 0xFFu); }
// The low 16 bits, unsigned: 0 to 65535.
inline unsigned Unsigned16(int slot) { return static_cast<unsigned>(slot) & 0xFFFFu; }

// A caller's code bytes as long as the code is; empty when the pointer (or the code) is null.
inline std::span<const std::uint8_t> Given(const unsigned char* bytes,
                                           const cards::CodeFacts* code) {
  if (bytes == nullptr || code == nullptr) return {};
  return {bytes, static_cast<std::size_t>(code->length)};
}

}  // namespace zelmar
