// 1604 card: nine 2-byte codes chosen by a selector, error counters behind some of them, and
// the fuse. A code change is a plain 2-byte memory write with no read-back.
#include <cstdint>
#include <optional>

#include "src/api/boundary.h"
#include "src/cards/card_link.h"
#include "src/link/commands.h"
#include "src/link/trace.h"
#include "src/memory/hex.h"

namespace zelmar::cards {
namespace {

constexpr int kCodeLength = 2;
constexpr std::uint16_t kFuseAddress = 0x07F4;

struct Place {
  int selector;
  std::uint16_t address;
};

constexpr Place kCodes[] = {{0, 10},   {1, 21},   {2, 1222},  {3, 1483},  {4, 1744},
                            {11, 24},  {12, 1224}, {13, 1485}, {14, 1746}};
// Each counter lies directly behind the code of its selector; 2, 3 and 4 have none.
constexpr Place kCounters[] = {{0, 12},   {1, 23},    {11, 26},
                               {12, 1226}, {13, 1487}, {14, 1748}};

template <std::size_t N>
std::optional<std::uint16_t> Lookup(const Place (&table)[N], int slot) {
  const int selector = Low16(slot);
  for (const Place& p : table) {
    if (p.selector == selector) return p.address;
  }
  return std::nullopt;
}

Result SendCode(ReaderHandle handle, std::uint8_t opcode, int selector,
                const unsigned char* code) {
  const auto address = Lookup(kCodes, selector);
  if (!address || code == nullptr) return kErrParam;
  return ExchangeOnly(handle, CodeFrame(opcode, *address, code, kCodeLength));
}

// The text is converted before the selector is looked at, so a bad selector still leaves the
// caller's four characters upper-cased.
Result SendHexCode(ReaderHandle handle, std::uint8_t opcode, int selector, char* hex) {
  return hex::FromHex<kCodeLength>(hex, kCodeLength, [&](const std::uint8_t* code, int) {
    return SendCode(handle, opcode, selector, code);
  });
}

}  // namespace
}  // namespace zelmar::cards

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_1604(ReaderHandle handle, int selector,
                                                    const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return SendCode(handle, command::kPresentCode, selector, code); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604(ReaderHandle handle, int selector,
                                                     const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return SendCode(handle, command::kWriteMemory, selector, code); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_1604hex(ReaderHandle handle, int selector,
                                                       char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return SendHexCode(handle, command::kPresentCode, selector, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_1604hex(ReaderHandle handle, int selector,
                                                        char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] { return SendHexCode(handle, command::kWriteMemory, selector, hex); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_1604(ReaderHandle handle, int selector) {
  return Guarded([&]() -> Result {
    const auto address = Lookup(kCounters, selector);
    if (!address) return kErrParam;
    std::uint8_t byte = 0;
    if (const Result r = ReadCounterByte(handle, *address, byte); r < 0) return r;
    return static_cast<Result>(SetBits(byte));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Fuse_1604(ReaderHandle handle) {
  return Guarded([&] {
    return link::LinkSend(handle,
                          CodeFrame(command::kBlowFuse, kFuseAddress, &command::kFuseByte, 1).data());
  });
}
