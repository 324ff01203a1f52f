#include "pcsc/apdu.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pcsc/atr.h"
#include "src/clear_secret.h"
#include "zelmar32.h"

namespace zelmar::pcsc {
namespace {

// The software reader's status bytes (docs/protocol.md), negated by the library.
constexpr int kNoCard = -0xC1;
constexpr int kWrongType = -0xC2;
constexpr int kNotSupported = -0xC3;
constexpr int kBadAddress = -0xC4;
constexpr int kWrongCode = -0xC5;
constexpr int kLocked = -0xC6;
constexpr int kNeedCode = -0xC7;
constexpr int kBadParameter = -0xC9;

constexpr std::size_t kMaxRead = 4096;  // one READ BINARY

bool HasProtection(CardType type) {
  return type == CardType::kSle4442 || type == CardType::kSle4428;
}

std::uint16_t Big16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

std::size_t CodeLength(CardType type, CodeRef code) {
  const cards::CodeFacts* facts = CodeFactsOf(type, code);
  return facts == nullptr ? 0 : static_cast<std::size_t>(facts->length);
}

// A command APDU taken apart: short or extended, cases 1 to 4.
struct ApduEngine::Apdu {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  std::span<std::uint8_t> data;
  std::size_t le = 0;  // 0: no data expected
  bool hasLe = false;

  std::uint16_t P1P2() const { return static_cast<std::uint16_t>(p1 << 8 | p2); }

  // False when the lengths do not add up.
  static bool Parse(std::span<std::uint8_t> c, Apdu& a) {
    if (c.size() < 4) return false;
    a.cla = c[0];
    a.ins = c[1];
    a.p1 = c[2];
    a.p2 = c[3];
    const std::size_t n = c.size() - 4;
    if (n == 0) return true;
    if (n == 1) {  // case 2, short
      a.hasLe = true;
      a.le = c[4] == 0 ? 256 : c[4];
      return true;
    }
    if (c[4] != 0) {  // short Lc
      const std::size_t lc = c[4];
      if (n == 1 + lc) {
        a.data = c.subspan(5, lc);
        return true;
      }
      if (n == 2 + lc) {
        a.data = c.subspan(5, lc);
        a.hasLe = true;
        a.le = c[5 + lc] == 0 ? 256 : c[5 + lc];
        return true;
      }
      return false;
    }
    // Extended: 00 then two bytes.
    if (n < 3) return false;
    const std::size_t first = Big16(&c[5]);
    if (n == 3) {  // case 2, extended
      a.hasLe = true;
      a.le = first == 0 ? 65536 : first;
      return true;
    }
    if (first == 0) return false;
    if (n == 3 + first) {
      a.data = c.subspan(7, first);
      return true;
    }
    if (n == 5 + first) {
      a.data = c.subspan(7, first);
      const std::size_t le = Big16(&c[7 + first]);
      a.hasLe = true;
      a.le = le == 0 ? 65536 : le;
      return true;
    }
    return false;
  }
};

std::size_t ApduEngine::MemoryBytes() const {
  if (setup_.memoryBytes != 0 || !setup_.type) return setup_.memoryBytes;
  const std::size_t size = FactsOf(*setup_.type)->defaultSize;
  return *setup_.type == CardType::kFlash264 ? size * kFlashPageSize : size;
}

std::uint16_t ApduEngine::StatusOf(int result) const {
  switch (result) {
    case kWrongType: return sw::kWrongCardType;
    case kNotSupported:
    case kBadParameter: return sw::kNotForThisCard;
    case kBadAddress: return sw::kOutsideCard;
    case kLocked: return sw::kLocked;
    case kNeedCode: return sw::kCodeNotPresented;
    case kWrongCode: return sw::kVerifyFailed;
    default: return 0;  // no status word: a failure of the line
  }
}

Answer ApduEngine::Word(std::uint16_t word, std::span<std::uint8_t> response,
                        std::size_t dataLength) const {
  if (response.size() < dataLength + 2) return {Outcome::kBufferTooSmall, 0};
  response[dataLength] = static_cast<std::uint8_t>(word >> 8);
  response[dataLength + 1] = static_cast<std::uint8_t>(word);
  return {Outcome::kResponse, dataLength + 2};
}

Answer ApduEngine::Finish(int result, std::span<std::uint8_t> response,
                          std::size_t dataLength) const {
  if (result >= 0) return Word(sw::kOk, response, dataLength);
  if (const std::uint16_t word = StatusOf(result); word != 0) return Word(word, response);
  if (result == kNoCard) return {Outcome::kNoCard, 0};
  if (result == IC_ERR_TIMEOUT) return {Outcome::kTimeout, 0};
  return {Outcome::kCommunicationError, 0};
}

Answer ApduEngine::Transmit(std::span<std::uint8_t> command, std::span<std::uint8_t> response) {
  if (response.size() < 2) return {Outcome::kBufferTooSmall, 0};
  Apdu apdu;
  if (command.size() >= 1 && command[0] != 0xFF) return Word(sw::kClassNotSupported, response);
  if (!Apdu::Parse(command, apdu)) return Word(sw::kWrongLength, response);
  switch (apdu.ins) {
    case ins::kSelectCardType: return SelectType(apdu, response);
    case ins::kGetData: return GetData(apdu, response);
    default: break;
  }
  if (!setup_.type) return Word(sw::kWrongCardType, response);
  switch (apdu.ins) {
    case ins::kReadBinary: return Read(apdu, response);
    case ins::kUpdateBinary: return Update(apdu, response);
    case ins::kReadProtection: return ReadProtection(apdu, response);
    case ins::kVerify: {
      const Answer a = Verify(apdu, response);
      ClearSecret(apdu.data.data(), apdu.data.size());
      return a;
    }
    case ins::kChangeReferenceData: {
      const Answer a = ChangeCode(apdu, response);
      ClearSecret(apdu.data.data(), apdu.data.size());
      return a;
    }
    case ins::kEraseBinary: return Erase(apdu, response);
    case ins::kReadValue: return ReadValue(apdu, response);
    case ins::kDecrease: return Decrease(apdu, response);
    default: return Word(sw::kUnknownInstruction, response);
  }
}

Answer ApduEngine::SelectType(const Apdu& apdu, std::span<std::uint8_t> response) {
  if (apdu.data.size() != 1 || apdu.hasLe) return Word(sw::kWrongLength, response);
  if (apdu.P1P2() != 0) return Word(sw::kNotForThisCard, response);
  const CardFacts* facts = FactsOf(apdu.data[0]);
  if (facts == nullptr) return Word(sw::kNotForThisCard, response);
  const int r = access_.SelectType(facts->type);
  if (r < 0) return Finish(r, response);
  if (setup_.type != facts->type)
    setup_.memoryBytes = 0;  // a configured size was for the other type
  setup_.type = facts->type;
  return Word(sw::kOk, response);
}

Answer ApduEngine::GetData(const Apdu& apdu, std::span<std::uint8_t> response) {
  if (!apdu.data.empty() || !apdu.hasLe) return Word(sw::kWrongLength, response);
  if (apdu.p1 != 0x01 || apdu.p2 != 0x00) return Word(sw::kNotForThisCard, response);  // no UID
  const std::vector<std::uint8_t> historical = HistoricalBytes(setup_.type, setup_.atr);
  const std::size_t n = std::min(apdu.le, historical.size());
  if (response.size() < n + 2) return {Outcome::kBufferTooSmall, 0};
  std::copy_n(historical.begin(), n, response.begin());
  return Word(sw::kOk, response, n);
}

Answer ApduEngine::Read(const Apdu& apdu, std::span<std::uint8_t> response) {
  const CardType type = *setup_.type;
  std::uint32_t address = apdu.P1P2();
  if (!apdu.hasLe) return Word(sw::kWrongLength, response);
  if (type == CardType::kFlash264) {  // P1P2 the page; data, if any, the offset in it
    if (!apdu.data.empty() && apdu.data.size() != 2) return Word(sw::kWrongLength, response);
    const std::uint32_t offset = apdu.data.empty() ? 0 : Big16(apdu.data.data());
    if (offset >= kFlashPageSize) return Word(sw::kOutsideCard, response);
    address = address * kFlashPageSize + offset;
  } else if (!apdu.data.empty()) {
    return Word(sw::kWrongLength, response);
  }
  if (apdu.le > kMaxRead) return Word(sw::kWrongLength, response);
  const std::size_t size = MemoryBytes();
  if (address >= size) return Word(sw::kOutsideCard, response);
  const std::size_t n = std::min<std::size_t>(apdu.le, size - address);
  if (response.size() < n + 2) return {Outcome::kBufferTooSmall, 0};
  const int r = access_.Read(type, address, response.first(n));
  if (r < 0) {
    std::fill_n(response.begin(), n, 0);
    return Finish(r, response);
  }
  return Word(n < apdu.le ? sw::kCutAtEnd : sw::kOk, response, n);
}

Answer ApduEngine::Update(const Apdu& apdu, std::span<std::uint8_t> response) {
  const CardType type = *setup_.type;
  if (apdu.hasLe || apdu.data.empty()) return Word(sw::kWrongLength, response);
  std::uint32_t address = apdu.P1P2();
  std::span<const std::uint8_t> data = apdu.data;
  if (type == CardType::kFlash264) {  // the data begin with the offset in the page
    if (data.size() < 3) return Word(sw::kWrongLength, response);
    const std::uint32_t offset = Big16(data.data());
    if (offset >= kFlashPageSize) return Word(sw::kOutsideCard, response);
    address = address * kFlashPageSize + offset;
    data = data.subspan(2);
  }
  if (address >= MemoryBytes() || data.size() > MemoryBytes() - address)
    return Word(sw::kOutsideCard, response);
  const int r = access_.Write(type, address, data);
  if (r == IC_ERR_WRITE || (type == CardType::kFlash264 && r == IC_ERR_FAIL)) {
    return WriteFailed(r, address, data, response);
  }
  return Finish(r, response);
}

Answer ApduEngine::WriteFailed(int result, std::uint32_t address,
                               std::span<const std::uint8_t> data,
                               std::span<std::uint8_t> response) {
  // The same code stands for a port that failed to write and for bytes read back that
  // differ: read the card again to tell them apart.
  std::vector<std::uint8_t> now(data.size());
  const int r = access_.Read(*setup_.type, address, now);
  if (r < 0 || std::equal(now.begin(), now.end(), data.begin()))
    return Finish(result == IC_ERR_FAIL ? IC_ERR_READ : result, response);
  return Word(sw::kReadBackDiffers, response);
}

Answer ApduEngine::ReadProtection(const Apdu& apdu, std::span<std::uint8_t> response) {
  const CardType type = *setup_.type;
  if (!HasProtection(type)) return Word(sw::kNotForThisCard, response);
  if (!apdu.hasLe || !apdu.data.empty() || apdu.le > 256) return Word(sw::kWrongLength, response);
  const std::size_t protectable = type == CardType::kSle4442 ? 32 : MemoryBytes();
  const std::uint16_t address = apdu.P1P2();
  if (address >= protectable) return Word(sw::kOutsideCard, response);
  const std::size_t n = std::min<std::size_t>(apdu.le, protectable - address);
  if (response.size() < n + 2) return {Outcome::kBufferTooSmall, 0};
  const int r = access_.ReadProtection(address, response.first(n));
  if (r < 0) {
    std::fill_n(response.begin(), n, 0);
    return Finish(r, response);
  }
  return Word(n < apdu.le ? sw::kCutAtEnd : sw::kOk, response, n);
}

int ApduEngine::AttemptsWord(CodeRef code) {
  const int left = access_.AttemptsLeft(*setup_.type, code);
  if (left < 0) return left;
  return sw::kWrongCode | std::min(left, 15);
}

Answer ApduEngine::Verify(const Apdu& apdu, std::span<std::uint8_t> response) {
  const CardType type = *setup_.type;
  const CodeRef code = apdu.p2;
  const std::size_t length = CodeLength(type, code);
  if (apdu.p1 != 0 || length == 0) return Word(sw::kNotForThisCard, response);
  if (apdu.hasLe) return Word(sw::kWrongLength, response);
  if (apdu.data.empty()) {  // the attempts left, nothing presented
    const int word = AttemptsWord(code);
    if (word < 0)
      return word == IC_ERR_PARAM ? Word(sw::kNotForThisCard, response) : Finish(word, response);
    return Word(static_cast<std::uint16_t>(word), response);
  }
  if (apdu.data.size() != length) return Word(sw::kWrongLength, response);
  // Presented once, never again on a failure: a wrong code costs an attempt.
  const int r = access_.PresentCode(type, code, apdu.data);
  if (r != kWrongCode) return Finish(r, response);
  const int word = AttemptsWord(code);
  return Word(word < 0 ? sw::kVerifyFailed : static_cast<std::uint16_t>(word), response);
}

Answer ApduEngine::ChangeCode(const Apdu& apdu, std::span<std::uint8_t> response) {
  const CardType type = *setup_.type;
  const CodeRef code = apdu.p2;
  const std::size_t length = CodeLength(type, code);
  const bool changeable =
      length != 0 && CodeFactsOf(type, code)->changeBy != cards::ChangeBy::kNone;
  if (!changeable || apdu.p1 > 1) return Word(sw::kNotForThisCard, response);
  if (apdu.hasLe) return Word(sw::kWrongLength, response);
  // P1 00: the old code, then the new one; P1 01: the new one (the old presented before).
  const std::size_t expected = apdu.p1 == 0 ? 2 * length : length;
  if (apdu.data.size() != expected) return Word(sw::kWrongLength, response);
  if (apdu.p1 == 0) {
    const int r = access_.PresentCode(type, code, apdu.data.first(length));
    if (r == kWrongCode) {
      const int word = AttemptsWord(code);
      return Word(word < 0 ? sw::kVerifyFailed : static_cast<std::uint16_t>(word), response);
    }
    if (r < 0) return Finish(r, response);
  }
  const int r = access_.ChangeCode(type, code, apdu.data.last(length));
  if (r == IC_ERR_WRITE) return Finish(IC_ERR_READ, response);  // never a success, never a guess
  return Finish(r, response);
}

Answer ApduEngine::Erase(const Apdu& apdu, std::span<std::uint8_t> response) {
  if (*setup_.type != CardType::k102) return Word(sw::kNotForThisCard, response);
  if (apdu.hasLe || apdu.data.size() != 2) return Word(sw::kWrongLength, response);
  const std::uint16_t address = apdu.P1P2();
  const std::uint16_t length = Big16(apdu.data.data());
  if (address >= MemoryBytes() || length > MemoryBytes() - address)
    return Word(sw::kOutsideCard, response);
  if (length == 0 || length > cards::k102EraseMost || (address | length) & 1)
    return Word(sw::kWrongLength, response);
  const int r = access_.Erase102(address, length);
  if (r == IC_ERR_WRITE) {
    const std::vector<std::uint8_t> erased(length, 0xFF);
    return WriteFailed(r, address, erased, response);
  }
  return Finish(r, response);
}

Answer ApduEngine::ReadValue(const Apdu& apdu, std::span<std::uint8_t> response) {
  if (*setup_.type != CardType::k4406) return Word(sw::kNotForThisCard, response);
  if (!apdu.hasLe || !apdu.data.empty() || apdu.P1P2() != 0)
    return Word(sw::kWrongLength, response);
  if (apdu.le < 2) return Word(sw::kWrongLength, response);
  if (response.size() < 4) return {Outcome::kBufferTooSmall, 0};
  const int value = access_.Value4406();
  if (value < 0) return Finish(value, response);
  response[0] = static_cast<std::uint8_t>(value >> 8);
  response[1] = static_cast<std::uint8_t>(value);
  return Word(sw::kOk, response, 2);
}

Answer ApduEngine::Decrease(const Apdu& apdu, std::span<std::uint8_t> response) {
  if (*setup_.type != CardType::k4406) return Word(sw::kNotForThisCard, response);
  if (apdu.hasLe || apdu.data.size() != 2 || apdu.P1P2() != 0)
    return Word(sw::kWrongLength, response);
  const std::uint16_t amount = Big16(apdu.data.data());
  if (amount > 32767) return Word(sw::kOutsideCard, response);
  const int r = access_.Deduct4406(amount);
  if (r == IC_ERR_FAIL)
    return Word(sw::kOutsideCard, response);  // more than the card holds: nothing written
  if (r == IC_ERR_WRITE) return Finish(IC_ERR_READ, response);
  return Finish(r, response);
}

Answer ApduEngine::Control(unsigned long code, std::span<const std::uint8_t> input,
                           std::span<std::uint8_t> output) {
  if (code == control::kFeatureRequest) return {Outcome::kResponse, 0};  // no PC/SC v2 features
  if (output.size() < 2) return {Outcome::kBufferTooSmall, 0};
  // Each step names the card type it is meant for: one sent to the wrong reader does nothing.
  if (input.empty() || !setup_.type || input[0] != static_cast<std::uint8_t>(*setup_.type)) {
    return Word(sw::kWrongCardType, output);
  }
  const CardType type = *setup_.type;
  const std::span<const std::uint8_t> rest = input.subspan(1);
  switch (code) {
    case control::kBlowFuse:
      if (type != CardType::k102 && type != CardType::k1604)
        return Word(sw::kNotForThisCard, output);
      if (!rest.empty()) return Word(sw::kWrongLength, output);
      return Finish(access_.Fuse(type), output);
    case control::kProtect: {
      if (!HasProtection(type)) return Word(sw::kNotForThisCard, output);
      if (rest.size() < 3 || rest.size() > 2 + 256) return Word(sw::kWrongLength, output);
      const std::uint16_t address = Big16(rest.data());
      const std::size_t protectable = type == CardType::kSle4442 ? 32 : MemoryBytes();
      const std::span<const std::uint8_t> bytes = rest.subspan(2);
      if (address >= protectable || bytes.size() > protectable - address)
        return Word(sw::kOutsideCard, output);
      const int r = access_.Protect(address, bytes);
      return Finish(r == IC_ERR_WRITE || r == IC_ERR_LENGTH ? IC_ERR_READ : r, output);
    }
    case control::kPersonalise4406: {
      if (type != CardType::k4406) return Word(sw::kNotForThisCard, output);
      if (rest.size() != 2) return Word(sw::kWrongLength, output);
      const std::uint16_t value = Big16(rest.data());
      if (value > 37448) return Word(sw::kOutsideCard, output);
      const int r = access_.Personalise4406(value);
      return Finish(r == IC_ERR_WRITE || r == IC_ERR_FAIL ? IC_ERR_READ : r, output);
    }
    default: return {Outcome::kUnsupported, 0};
  }
}

}  // namespace zelmar::pcsc
