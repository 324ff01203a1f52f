// 102 card: changing its code and AZ codes, and erasing, as plain memory writes whose
// read-back confirms them.
#include <cstdint>
#include <cstring>

#include "card_102.h"
#include "card_link.h"
#include "src/link/boundary.h"

namespace zelmar::cards {
namespace {

// The old code is wiped first; only when that write is confirmed does the new one follow.
Result ChangeCode(ReaderHandle handle, std::uint16_t address, int length,
                  const unsigned char* code) {
  // Checked before the wipe; otherwise a null pointer would cost the card its old code with no new
  // one to follow.
  if (code == nullptr) return link::kErrParam;
  std::uint8_t wipe[kMaxCode];
  // Fills the whole buffer, though only length bytes of it are written.
  std::memset(wipe, 0xFF, sizeof wipe);
  if (const Result r = IC_Write(handle, address, length, wipe); r < 0) return r;
  // A failure here comes after the wipe, so the old code is already gone and the place may hold
  // 0xFF bytes.
  return IC_Write(handle, address, length, code);
}

Result ChangeCodeHex(ReaderHandle handle, std::uint16_t address, int length, char* hex) {
  if (hex == nullptr) return link::kErrParam;
  std::uint8_t wipe[kMaxCode];
  std::memset(wipe, 0xFF, sizeof wipe);
  if (const Result r = IC_Write(handle, address, length, wipe); r < 0) return r;
  // The text goes on as it is, and length still counts bytes: a 2-byte code is four characters.
  return IC_Write_Hex(handle, address, length, hex);
}

}  // namespace
}  // namespace zelmar::cards

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102(ReaderHandle handle,
                                                    const unsigned char* code) {
  // Covers bytes 10 and 11 and stops right before the error counter at 12.
  return Guarded(
      [&] { return ChangeCode(handle, card102::kCodeAddress, card102::kCodeLength, code); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102hex(ReaderHandle handle, char* hex) {
  return Guarded(
      [&] { return ChangeCodeHex(handle, card102::kCodeAddress, card102::kCodeLength, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102(ReaderHandle handle, int zone,
                                                      const unsigned char* code) {
  return Guarded([&]() -> Result {
    // The zone fixes both address and length, so a change touches bytes 86 to 91 for zone 1 or 156
    // to 159 for zone 2. Another zone returns before the wipe.
    const auto z = card102::AzZone(zone);
    if (!z) return link::kErrParam;
    return ChangeCode(handle, z->address, z->length, code);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102hex(ReaderHandle handle, int zone,
                                                         char* hex) {
  return Guarded([&]() -> Result {
    const auto z = card102::AzZone(zone);
    if (!z) return link::kErrParam;
    return ChangeCodeHex(handle, z->address, z->length, hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Erase_102(ReaderHandle handle, int address, int length) {
  return Guarded([&]() -> Result {
    // Reduced once up front, so the checks and the write use the same numbers.
    const int start = Low16(address);
    const int count = Low16(length);
    // Even start, even length, 1 to 178 bytes: anything else is refused unsent.
    if ((start & 1) != 0 || (count & 1) != 0 || count <= 0 || count > card102::kMaxEraseLength) {
      return link::kErrParam;
    }
    std::uint8_t fill[card102::kMaxEraseLength];
    std::memset(fill, 0xFF, sizeof fill);
    // Erasing means writing 0xFF: start 86 with length 6 sets bytes 86 to 91. The upper limit on
    // count also keeps the write from reading past fill.
    return IC_Write(handle, start, count, fill);
  });
}
