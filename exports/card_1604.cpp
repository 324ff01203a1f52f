// 1604 card: nine 2-byte codes chosen by a selector, the error counters behind some of them,
// and the fuse. A selector the card lacks is refused unsent.
#include "exports/boundary.h"
#include "src/cards/codes.h"

using namespace zelmar;

namespace {
const cards::CodeFacts* Selected(int slot) { return cards::FindCode(cards::k1604, Low16(slot)); }
}  // namespace

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_1604(ReaderHandle handle, int selector,
                                                     const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    const cards::CodeFacts* const selected = Selected(selector);
    return cards::PresentCode(port, selected, Given(code, selected));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604(ReaderHandle handle, int selector,
                                                      const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    const cards::CodeFacts* const selected = Selected(selector);
    return cards::ChangeCode(port, selected, Given(code, selected));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_1604hex(ReaderHandle handle, int selector,
                                                        char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCodeHex1604(port, Low16(selector), hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604hex(ReaderHandle handle, int selector,
                                                         char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::ChangeCodeHex1604(port, Low16(selector), hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_1604(ReaderHandle handle, int selector) {
  return GuardedCall(
      handle, [&](serial::Port& port) { return cards::ReadAttempts(port, Selected(selector)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_1604(ReaderHandle handle) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::BlowFuse(port, cards::k1604); });
}
