// The storage-card commands (class FF) a PC/SC application sends, carried out on the card in
// the reader through CardAccess. Each command gets a status word: nothing is reported done
// that the card did not do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pcsc/card_access.h"
#include "pcsc/card_types.h"
#include "pcsc/device_name.h"

namespace zelmar::pcsc {

// Status words.
namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kCutAtEnd = 0x6282;
inline constexpr std::uint16_t kWrongCode = 0x63C0;     // | attempts left
inline constexpr std::uint16_t kVerifyFailed = 0x6300;  // wrong code, attempts unknown
inline constexpr std::uint16_t kReadBackDiffers = 0x6581;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kWrongCardType = 0x6981;
inline constexpr std::uint16_t kCodeNotPresented = 0x6982;
inline constexpr std::uint16_t kLocked = 0x6983;
inline constexpr std::uint16_t kNotForThisCard = 0x6A81;
inline constexpr std::uint16_t kOutsideCard = 0x6B00;
inline constexpr std::uint16_t kUnknownInstruction = 0x6D00;
inline constexpr std::uint16_t kClassNotSupported = 0x6E00;
}  // namespace sw

// Instructions.
namespace ins {
inline constexpr std::uint8_t kSelectCardType = 0xA4;
inline constexpr std::uint8_t kReadBinary = 0xB0;
inline constexpr std::uint8_t kUpdateBinary = 0xD6;
inline constexpr std::uint8_t kReadProtection = 0xB2;
inline constexpr std::uint8_t kVerify = 0x20;
inline constexpr std::uint8_t kChangeReferenceData = 0x24;
inline constexpr std::uint8_t kEraseBinary = 0x0E;
inline constexpr std::uint8_t kReadValue = 0xB4;
inline constexpr std::uint8_t kDecrease = 0x30;
inline constexpr std::uint8_t kGetData = 0xCA;
}  // namespace ins

// The irreversible steps, through SCardControl only (pcsc-lite's SCARD_CTL_CODE(n) is
// 0x42000000 + n).
namespace control {
inline constexpr unsigned long kFeatureRequest = 0x42000000 + 3400;
inline constexpr unsigned long kBlowFuse = 0x42000000 + 3600;  // in: card type
inline constexpr unsigned long kProtect = 0x42000000 + 3601;   // in: type, address (2), bytes
inline constexpr unsigned long kPersonalise4406 = 0x42000000 + 3602;  // in: type, value (2)
}  // namespace control

// How one command ended: a response (data and status word) of `length` bytes, or a failure
// of the line that pcscd reports to the application.
enum class Outcome : std::uint8_t {
  kResponse,
  kCommunicationError,
  kTimeout,
  kNoCard,
  kBufferTooSmall,
  kUnsupported
};

struct Answer {
  Outcome outcome = Outcome::kResponse;
  std::size_t length = 0;
};

struct CardSetup {
  std::optional<CardType> type;  // none: FF A4 names it
  std::size_t memoryBytes = 0;   // 0: the type's own size
  AtrForm atr = AtrForm::kCard;
};

class ApduEngine {
 public:
  ApduEngine(CardAccess& access, const CardSetup& setup) : access_(access), setup_(setup) {}

  std::optional<CardType> Type() const { return setup_.type; }
  std::size_t MemoryBytes() const;

  // Carries out `command` and writes the response into `response`. Code bytes in `command`
  // are cleared once used.
  Answer Transmit(std::span<std::uint8_t> command, std::span<std::uint8_t> response);
  // The irreversible steps: the output gets a status word.
  Answer Control(unsigned long code, std::span<const std::uint8_t> input,
                 std::span<std::uint8_t> output);

 private:
  struct Apdu;
  std::uint16_t StatusOf(int result) const;
  Answer Finish(int result, std::span<std::uint8_t> response, std::size_t dataLength = 0) const;
  Answer Word(std::uint16_t word, std::span<std::uint8_t> response,
              std::size_t dataLength = 0) const;
  Answer Read(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer Update(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer ReadProtection(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer Verify(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer ChangeCode(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer Erase(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer ReadValue(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer Decrease(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer SelectType(const Apdu& apdu, std::span<std::uint8_t> response);
  Answer GetData(const Apdu& apdu, std::span<std::uint8_t> response);
  // A write that the library reported failed: 65 81 only when the card's bytes differ.
  Answer WriteFailed(int result, std::uint32_t address, std::span<const std::uint8_t> data,
                     std::span<std::uint8_t> response);
  int AttemptsWord(CodeRef code);

  CardAccess& access_;
  CardSetup setup_;
};

// The code length of a code on a card, 0 when the card has no such code.
std::size_t CodeLength(CardType type, CodeRef code);

}  // namespace zelmar::pcsc
