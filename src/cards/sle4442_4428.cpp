// SLE4442 (3-byte code at 0x0001) and SLE4428 (2-byte code at 1022, counter at 1021): each
// call is one exchange; the reader runs the card's own protocol.
#include <cstdint>

#include "src/api/boundary.h"
#include "src/cards/card_link.h"
#include "src/link/commands.h"
#include "src/link/trace.h"
#include "src/memory/hex.h"

namespace zelmar::cards {
namespace {

constexpr std::uint16_t k4442CodeAddress = 0x0001;
constexpr int k4442CodeLength = 3;
constexpr std::uint16_t k4428CounterAddress = 0x03FD;
constexpr std::uint16_t k4428CodeAddress = 0x03FE;
constexpr int k4428CodeLength = 2;

Result SendCode(ReaderHandle handle, std::uint8_t opcode, std::uint16_t address,
                const unsigned char* code, int length) {
  if (code == nullptr) return kErrParam;
  return ExchangeOnly(handle, CodeFrame(opcode, address, code, length));
}

Result SendHexCode(ReaderHandle handle, std::uint8_t opcode, std::uint16_t address, char* hex,
                   int length) {
  return hex::FromHex<kMaxCode>(hex, length, [&](const std::uint8_t* code, int n) {
    return SendCode(handle, opcode, address, code, n);
  });
}

}  // namespace
}  // namespace zelmar::cards

using namespace zelmar;
using namespace zelmar::cards;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_SLE4442(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    // The SLE4442 counter command has no address field at all.
    std::uint8_t reply[link::kMaxData];
    const Result r = Exchange(handle, CommandFrame(command::kReadErrorCounter), reply);
    if (r < 0) return r;
    return static_cast<Result>(SetBits(reply[0] & 0x0Fu));  // three attempts live in bits 0..3
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_SLE4442(ReaderHandle handle,
                                                       const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendCode(handle, command::kPresentCode, k4442CodeAddress, code, k4442CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_SLE4442(ReaderHandle handle,
                                                        const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendCode(handle, command::kChangeCode, k4442CodeAddress, code, k4442CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4442hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendHexCode(handle, command::kPresentCode, k4442CodeAddress, hex, k4442CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_4442hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendHexCode(handle, command::kChangeCode, k4442CodeAddress, hex, k4442CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadCount_SLE4428(ReaderHandle handle) {
  return Guarded([&]() -> Result {
    std::uint8_t reply[link::kMaxData];
    const Result r =
        Exchange(handle, CommandFrame(command::kReadErrorCounter).Address(k4428CounterAddress), reply);
    if (r < 0) return r;
    return static_cast<Result>(SetBits(reply[0]));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_SLE4428(ReaderHandle handle,
                                                       const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendCode(handle, command::kPresentCode, k4428CodeAddress, code, k4428CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_SLE4428(ReaderHandle handle,
                                                        const unsigned char* code) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendCode(handle, command::kChangeCode, k4428CodeAddress, code, k4428CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_CheckPass_4428hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendHexCode(handle, command::kPresentCode, k4428CodeAddress, hex, k4428CodeLength);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ChangePass_4428hex(ReaderHandle handle, char* hex) {
  const link::SecretExchange secret;  // the frames carry a code
  return Guarded([&] {
    return SendHexCode(handle, command::kChangeCode, k4428CodeAddress, hex, k4428CodeLength);
  });
}
