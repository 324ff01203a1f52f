// SLE4442 (3-byte code) and SLE4428 (2-byte code).
#include "exports/boundary.h"
#include "src/cards/codes.h"

using namespace zelmar;

namespace {
// A constexpr pointer must point at static storage, so OwnCode has to return a reference to a
// lasting entry, not to a temporary. Passing this pointer is what ties a call to its card.
constexpr const cards::CodeFacts* k4442 = &cards::OwnCode(cards::kSle4442);
constexpr const cards::CodeFacts* k4428 = &cards::OwnCode(cards::kSle4428);
}  // namespace

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_SLE4442(ReaderHandle handle) {
  // A result of 0 or more is the number of set bits in the low 3 bits of the card's error counter:
  // 0b011 gives 2.
  return GuardedCall(handle, [&](serial::Port& port) { return cards::ReadAttempts(port, k4442); });
}

// Reads 3 bytes from code and leaves them unchanged.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_SLE4442(ReaderHandle handle,
                                                        const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCode(port, k4442, Given(code, k4442));
  });
}

// There is no argument for the old code; the SLE4442 accepts a change only after its present code
// was verified, so IC_CheckPass_SLE4442 comes first.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_SLE4442(ReaderHandle handle,
                                                         const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::ChangeCode(port, k4442, Given(code, k4442));
  });
}

// Needs 6 characters in writable memory, since letters may be upper-cased in place: "a1b2c3" can
// come back as "A1B2C3".
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4442hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::PresentCodeHex(port, k4442, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_4442hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::ChangeCodeHex(port, k4442, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_SLE4428(ReaderHandle handle) {
  // On success this is the number of set bits in the card's byte 1021, so it runs from 0 to 8.
  return GuardedCall(handle, [&](serial::Port& port) { return cards::ReadAttempts(port, k4428); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_SLE4428(ReaderHandle handle,
                                                        const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::PresentCode(port, k4428, Given(code, k4428));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_SLE4428(ReaderHandle handle,
                                                         const unsigned char* code) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return cards::ChangeCode(port, k4428, Given(code, k4428));
  });
}

// Needs 4 writable characters, for the 2 bytes of this card's code.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4428hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::PresentCodeHex(port, k4428, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_4428hex(ReaderHandle handle, char* hex) {
  return GuardedCall(handle,
                     [&](serial::Port& port) { return cards::ChangeCodeHex(port, k4428, hex); });
}
