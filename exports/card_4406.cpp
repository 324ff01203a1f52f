// 4406 counter card.
#include "exports/boundary.h"
#include "src/cards/card_4406.h"
#include "src/cards/codes.h"

using namespace zelmar;
namespace counter4406 = cards::counter4406;

namespace {
constexpr const cards::CodeFacts* kPassword = &cards::OwnCode(cards::k4406);
}  // namespace

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle) {
  return Guarded([&] { return counter4406::ReadValue(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle,
                                                    const unsigned char* code) {
  return Guarded([&] { return cards::PresentCode(handle, kPassword, Given(code, kPassword)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount) {
  return Guarded([&] { return counter4406::DeductFromCard(handle, Low16(amount)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle) {
  return Guarded([&] { return counter4406::ReadCountByte(handle); });
}

// The figure is read as IC_RValue gives values: the 16-bit pattern, unsigned.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value) {
  return Guarded([&] { return counter4406::BlowFuse(handle, static_cast<int>(Unsigned16(value))); });
}
