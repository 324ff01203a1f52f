// 4406 counter card.
#include "src/cards/card_4406.h"
#include "exports/boundary.h"
#include "src/cards/codes.h"

using namespace zelmar;
namespace counter4406 = cards::counter4406;

namespace {
constexpr const cards::CodeFacts* kPassword = &cards::OwnCode(cards::k4406);
}  // namespace

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle) {
  return GuardedCall(handle, [&](serial::Port& port) { return counter4406::ReadValue(port); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle,
                                                     const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCode(port, kPassword, Given(code, kPassword));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount) {
  return GuardedCall(
      handle, [&](serial::Port& port) { return counter4406::DeductFromCard(port, Low16(amount)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle) {
  return GuardedCall(handle, [&](serial::Port& port) { return counter4406::ReadCountByte(port); });
}

// The figure is read as IC_RValue gives values: the 16-bit pattern, unsigned.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return counter4406::BlowFuse(port, static_cast<int>(Unsigned16(value)));
  });
}
