// Ports: opening the reader's line by number or by name, and closing it.
#include "exports/boundary.h"
#include "src/cards/codes.h"
#include "src/link/opening.h"

using namespace zelmar;

ZELMAR_EXPORT ReaderHandle ZELMAR_CALL IC_InitComm(int port) {
  return GuardedOpen(
      [&] { return link::OpenReaderPort(link::DeviceName(Low16(port)), cards::IsCodePlace); });
}

ZELMAR_EXPORT ReaderHandle ZELMAR_CALL IC_InitCommDevice(const char* name) {
  return GuardedOpen([&] { return link::OpenReaderPort(name, cards::IsCodePlace); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ExitComm(ReaderHandle handle) {
  return Guarded([&] { return link::CloseReaderPort(handle); });
}
