// 102 card: presenting its code and the AZ codes of its two zones, its error counter, and
// its fuse; each one exchange.
#include <cstdint>

#include "card_102.h"
#include "card_link.h"
#include "src/link/boundary.h"
#include "src/link/commands.h"
#include "src/memory/hex.h"

namespace zelmar::cards {
namespace {

// Shared by the binary and hex entry points. The null check comes before Frame is given the
// pointer, so a missing code sends nothing.
Result Present(ReaderHandle handle, std::uint16_t address, const unsigned char* code,
               int length) {
  if (code == nullptr) return link::kErrParam;
  return ExchangeOnly(handle, Frame(command::kPresentCode, address, code, length));
}

// length counts bytes, not characters: the 2-byte card code is read from four characters and the
// 6-byte code of zone 1 from twelve. It must not exceed kMaxCode, the size of the local buffer.
Result PresentHex(ReaderHandle handle, std::uint16_t address, char* hex, int length) {
  if (hex == nullptr) return link::kErrParam;
  std::uint8_t code[kMaxCode];
  hex::HexToBytes(hex, length, code);
  return Present(handle, address, code, length);
}

}  // namespace
}  // namespace zelmar::cards

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_102(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    const std::uint8_t one = 1;
    std::uint8_t reply[link::kMaxData];
    const Result r =
        Exchange(handle, Frame(command::kReadMemory, card102::kCounterAddress, &one, 1), reply);
    // Errors are negative and pass through unchanged, so callers can tell them from a count. reply
    // is not looked at in that case.
    if (r < 0) return r;
    // Only the upper four bits of the byte at address 12 matter: 0x7F becomes 0x07 before SetBits
    // sees it.
    return static_cast<Result>(SetBits(static_cast<std::uint8_t>(reply[0] >> 4)));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102(ReaderHandle handle,
                                                   const unsigned char* code) {
  return Guarded(
      [&] { return Present(handle, card102::kCodeAddress, code, card102::kCodeLength); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102hex(ReaderHandle handle, char* hex) {
  return Guarded(
      [&] { return PresentHex(handle, card102::kCodeAddress, hex, card102::kCodeLength); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102(ReaderHandle handle, int zone,
                                                     const unsigned char* code) {
  return Guarded([&]() -> Result {
    // Zone 1 gives address 86 with 6 bytes, zone 2 gives 156 with 4. The caller's buffer must hold
    // that many, as no length is passed in.
    const auto z = card102::AzZone(zone);
    if (!z) return link::kErrParam;
    return Present(handle, z->address, code, z->length);
  });
}

// The zone is checked before the text is touched.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102hex(ReaderHandle handle, int zone,
                                                        char* hex) {
  return Guarded([&]() -> Result {
    const auto z = card102::AzZone(zone);
    if (!z) return link::kErrParam;
    return PresentHex(handle, z->address, hex, z->length);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_102(ReaderHandle handle) {
  return Guarded([&] {
    // Sent without first reading the card's state; the caller gets LinkSend's result as it is.
    return link::LinkSend(
        handle, Frame(command::kBlowFuse, card102::kFuseAddress, &command::kFuseByte, 1).bytes);
  });
}
