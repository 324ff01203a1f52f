// 102 card: its code and the AZ codes of its two zones, presented in one exchange and
// changed as plain memory writes whose read-back confirms them; its error counter, erase
// and fuse.
#include <cstdint>
#include <cstring>
#include <optional>

#include "src/api/boundary.h"
#include "src/cards/card_link.h"
#include "src/link/commands.h"
#include "src/link/trace.h"
#include "src/memory/hex.h"
#include "src/memory/memory.h"

namespace zelmar::cards {
namespace {

constexpr std::uint16_t kCodeAddress = 10;
constexpr int kCodeLength = 2;
constexpr std::uint16_t kCounterAddress = 12;
constexpr std::uint16_t kFuseAddress = 0x00C2;
constexpr int kMaxEraseLength = 178;

struct Zone {
  std::uint16_t address;
  int length;
};

// The AZ code of zone 1 or 2; any other selector is refused.
std::optional<Zone> AzZone(int slot) {
  switch (Low16(slot)) {
    case 1: return Zone{86, 6};
    case 2: return Zone{156, 4};
    default: return std::nullopt;
  }
}

Result Present(ReaderHandle handle, std::uint16_t address, const unsigned char* code,
               int length) {
  if (code == nullptr) return kErrParam;
  return ExchangeOnly(handle, CodeFrame(command::kPresentCode, address, code, length));
}

Result PresentHex(ReaderHandle handle, std::uint16_t address, char* hex, int length) {
  return hex::FromHex<kMaxCode>(hex, length, [&](const std::uint8_t* code, int n) {
    return Present(handle, address, code, n);
  });
}

// The old code is wiped first; only when that write is confirmed does the new one follow.
Result WipeCode(ReaderHandle handle, std::uint16_t address, int length) {
  std::uint8_t wipe[kMaxCode];
  std::memset(wipe, 0xFF, sizeof wipe);
  return memory::Write(handle, address, length, wipe);
}

Result ChangeCode(ReaderHandle handle, std::uint16_t address, int length,
                  const unsigned char* code) {
  if (code == nullptr) return kErrParam;
  if (const Result r = WipeCode(handle, address, length); r < 0) return r;
  return memory::Write(handle, address, length, code);
}

// The text is converted only after the wipe held: a failed wipe leaves it as it was.
Result ChangeCodeHex(ReaderHandle handle, std::uint16_t address, int length, char* hex) {
  if (hex == nullptr) return kErrParam;
  if (const Result r = WipeCode(handle, address, length); r < 0) return r;
  return hex::FromHex<kMaxCode>(hex, length, [&](const std::uint8_t* code, int n) {
    return memory::Write(handle, address, n, code);
  });
}

}  // namespace
}  // namespace zelmar::cards

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_102(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    std::uint8_t byte = 0;
    if (const Result r = ReadCounterByte(handle, kCounterAddress, byte); r < 0) return r;
    return static_cast<Result>(SetBits(static_cast<std::uint8_t>(byte >> 4)));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102(ReaderHandle handle,
                                                   const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return Present(handle, kCodeAddress, code, kCodeLength); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_102hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return PresentHex(handle, kCodeAddress, hex, kCodeLength); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102(ReaderHandle handle, int zone,
                                                     const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&]() -> Result {
    const auto z = AzZone(zone);
    if (!z) return kErrParam;
    return Present(handle, z->address, code, z->length);
  });
}

// The zone is checked before the text is touched.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckAZPass_102hex(ReaderHandle handle, int zone,
                                                        char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&]() -> Result {
    const auto z = AzZone(zone);
    if (!z) return kErrParam;
    return PresentHex(handle, z->address, hex, z->length);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102(ReaderHandle handle,
                                                    const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return ChangeCode(handle, kCodeAddress, kCodeLength, code); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_102hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return ChangeCodeHex(handle, kCodeAddress, kCodeLength, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102(ReaderHandle handle, int zone,
                                                      const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&]() -> Result {
    const auto z = AzZone(zone);
    if (!z) return kErrParam;
    return ChangeCode(handle, z->address, z->length, code);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangeAZPass_102hex(ReaderHandle handle, int zone,
                                                         char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&]() -> Result {
    const auto z = AzZone(zone);
    if (!z) return kErrParam;
    return ChangeCodeHex(handle, z->address, z->length, hex);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Erase_102(ReaderHandle handle, int address, int length) {
  return Guarded([&]() -> Result {
    const int start = Low16(address);
    const int count = Low16(length);
    // Even start, even length, 1 to 178 bytes: anything else is refused unsent.
    if ((start & 1) != 0 || (count & 1) != 0 || count <= 0 || count > kMaxEraseLength) {
      return kErrParam;
    }
    std::uint8_t fill[kMaxEraseLength];
    std::memset(fill, 0xFF, sizeof fill);
    return memory::Write(handle, start, count, fill);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_102(ReaderHandle handle) {
  return Guarded([&] {
    return link::LinkSend(
        handle, CodeFrame(command::kBlowFuse, kFuseAddress, &command::kFuseByte, 1).data());
  });
}
