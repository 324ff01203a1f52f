// Page-addressed memory (264-byte pages). Pages, offsets and counts are taken as whole
// 32-bit values.
#include "src/memory/paged.h"
#include "exports/boundary.h"

using namespace zelmar;
using memory::PageWrite;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DirectRead(ReaderHandle handle, int page, int offset,
                                                 int count, unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedRead(port, page, offset, count, memory::CopySink, buffer);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DirectRead_Hex(ReaderHandle handle, int page, int offset,
                                                     int count, char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedRead(port, page, offset, count, memory::HexSink, hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DirectWrite(ReaderHandle handle, int page, int offset,
                                                  int count, const unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedWrite(port, page, offset, count, buffer, PageWrite::kDirect);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteByBuffer(ReaderHandle handle, int page, int offset,
                                                    int count, const unsigned char* buffer) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedWrite(port, page, offset, count, buffer, PageWrite::kByBuffer);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_DirectWrite_Hex(ReaderHandle handle, int page, int offset,
                                                      int count, char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedWriteHex(port, page, offset, count, hex, PageWrite::kDirect);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteByBuffer_Hex(ReaderHandle handle, int page, int offset,
                                                        int count, char* hex) {
  return GuardedCall(handle, [&](serial::Port& port) {
    return memory::PagedWriteHex(port, page, offset, count, hex, PageWrite::kByBuffer);
  });
}
