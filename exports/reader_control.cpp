// Reader status and card control.
#include "exports/boundary.h"
#include "src/cards/reader_control.h"
#include "src/link/link.h"

using namespace zelmar;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Status(ReaderHandle handle) {
  return Guarded([&] { return link::StatusPoll(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Down(ReaderHandle handle) {
  return Guarded([&] { return cards::PowerDown(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle) {
  return Guarded([&] { return cards::PushOut(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type) {
  return Guarded(
      [&] { return cards::SelectCardType(handle, static_cast<std::uint8_t>(Low8(type))); });
}
