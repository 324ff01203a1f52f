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
  return Guarded([&] {
    const cards::CodeFacts* const selected = Selected(selector);
    return cards::PresentCode(handle, selected, Given(code, selected));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604(ReaderHandle handle, int selector,
                                                     const unsigned char* code) {
  return Guarded([&] {
    const cards::CodeFacts* const selected = Selected(selector);
    return cards::ChangeCode(handle, selected, Given(code, selected));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_1604hex(ReaderHandle handle, int selector,
                                                       char* hex) {
  return Guarded([&] { return cards::PresentCodeHex1604(handle, Low16(selector), hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604hex(ReaderHandle handle, int selector,
                                                        char* hex) {
  return Guarded([&] { return cards::ChangeCodeHex1604(handle, Low16(selector), hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_1604(ReaderHandle handle, int selector) {
  return Guarded([&] { return cards::ReadAttempts(handle, Selected(selector)); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_1604(ReaderHandle handle) {
  return Guarded([&] { return cards::BlowFuse(handle, cards::k1604); });
}
