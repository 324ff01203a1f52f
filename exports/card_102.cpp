// 102 card: its code, the AZ codes of its two zones (1 and 2; any other zone is refused
// unsent), its error counter, erase and fuse.
#include "exports/boundary.h"
#include "src/cards/codes.h"

using namespace zelmar;
using cards::AzCode102;

namespace {
constexpr const cards::CodeFacts* kCode = &cards::OwnCode(cards::k102);
}  // namespace

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_102(ReaderHandle handle) {
  return GuardedCall(handle, [&](serial::Port& port) { return cards::ReadAttempts(port, kCode); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102(ReaderHandle handle,
                                                    const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCode(port, kCode, Given(code, kCode));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::PresentCodeHex(port, kCode, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102(ReaderHandle handle, int zone,
                                                      const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    const cards::CodeFacts* const az = AzCode102(Low16(zone));
    return cards::PresentCode(port, az, Given(code, az));
  });
}

// The zone is checked before the text is touched.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102hex(ReaderHandle handle, int zone, char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCodeHex(port, AzCode102(Low16(zone)), hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102(ReaderHandle handle,
                                                     const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::ChangeCode(port, kCode, Given(code, kCode));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::ChangeCodeHex(port, kCode, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102(ReaderHandle handle, int zone,
                                                       const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    const cards::CodeFacts* const az = AzCode102(Low16(zone));
    return cards::ChangeCode(port, az, Given(code, az));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102hex(ReaderHandle handle, int zone,
                                                          char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::ChangeCodeHex(port, AzCode102(Low16(zone)), hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Erase_102(ReaderHandle handle, int address, int length) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::Erase102(port, Low16(address), Low16(length));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_102(ReaderHandle handle) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::BlowFuse(port, cards::k102); });
}
