// Reader status and card control.
#include "src/cards/reader_control.h"
#include "exports/boundary.h"
#include "src/link/link.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Status(ReaderHandle handle) {
  // GuardedCall supplies the port that belongs to the handle, and the poll's result comes back
  // through it.
  return GuardedCall(handle, [&](serial::Port& port) { return link::StatusPoll(port); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Down(ReaderHandle handle) {
  return GuardedCall(handle, [&](serial::Port& port) { return cards::PowerDown(port); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle) {
  return GuardedCall(handle, [&](serial::Port& port) { return cards::PushOut(port); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type) {
  return GuardedCall(handle, [&](serial::Port& port) {
    // Only the low 8 bits select the type, so 257 picks the same type as 1.
    return cards::SelectCardType(port, static_cast<std::uint8_t>(Low8(type)));
  });
}
