#include "src/cards/codes.h"

#include <cstring>

#include "src/cards/card_link.h"
#include "src/clear_secret.h"
#include "src/link/commands.h"
#include "src/memory/hex.h"
#include "src/memory/memory.h"

namespace zelmar::cards {
namespace {

bool Fits(const CodeFacts* code, CodeBytes bytes) {
  return code != nullptr && bytes.data() != nullptr &&
         bytes.size() >= static_cast<std::size_t>(code->length);
}

Result SendCode(serial::Port& port, std::uint8_t opcode, const CodeFacts* code, CodeBytes bytes) {
  if (!Fits(code, bytes)) return kErrParam;
  return ExchangeOnly(port, CodeFrame(opcode, code->address, bytes.data(), code->length));
}

// The old code is wiped first; only when that write is confirmed does the new one follow.
Result WipeCode(serial::Port& port, const CodeFacts& code) {
  std::uint8_t wipe[kMaxCode];
  std::memset(wipe, 0xFF, sizeof wipe);
  return memory::Write(port, code.address, code.length, wipe, link::Secrecy::kSecret);
}

// The 1604's codes share one length.
constexpr int k1604CodeLength = 2;

}  // namespace

Result PresentCode(serial::Port& port, const CodeFacts* code, CodeBytes bytes) {
  return SendCode(port, link::command::kPresentCode, code, bytes);
}

Result PresentCodeHex(serial::Port& port, const CodeFacts* code, char* text) {
  if (code == nullptr) return kErrParam;
  return memory::hex::FromHex<kMaxCode>(text, code->length, [&](const std::uint8_t* bytes, int n) {
    return PresentCode(port, code, CodeBytes(bytes, static_cast<std::size_t>(n)));
  });
}

Result ChangeCode(serial::Port& port, const CodeFacts* code, CodeBytes bytes) {
  if (code == nullptr) return kErrParam;
  switch (code->changeBy) {
    case ChangeBy::kCommand: return SendCode(port, link::command::kChangeCode, code, bytes);
    case ChangeBy::kPlainWrite: return SendCode(port, link::command::kWriteMemory, code, bytes);
    case ChangeBy::kWipeAndWrite:
      if (!Fits(code, bytes)) return kErrParam;
      if (const Result r = WipeCode(port, *code); r < 0) return r;
      return memory::Write(port, code->address, code->length, bytes.data(), link::Secrecy::kSecret);
    case ChangeBy::kNone: break;
  }
  return kErrParam;
}

Result ChangeCodeHex(serial::Port& port, const CodeFacts* code, char* text) {
  if (code == nullptr) return kErrParam;
  if (code->changeBy == ChangeBy::kWipeAndWrite) {
    if (text == nullptr) return kErrParam;
    if (const Result r = WipeCode(port, *code); r < 0) return r;
    return memory::hex::FromHex<kMaxCode>(
        text, code->length, [&](const std::uint8_t* bytes, int n) {
          return memory::Write(port, code->address, n, bytes, link::Secrecy::kSecret);
        });
  }
  return memory::hex::FromHex<kMaxCode>(text, code->length, [&](const std::uint8_t* bytes, int n) {
    return ChangeCode(port, code, CodeBytes(bytes, static_cast<std::size_t>(n)));
  });
}

Result PresentCodeHex1604(serial::Port& port, int selector, char* text) {
  return memory::hex::FromHex<k1604CodeLength>(
      text, k1604CodeLength, [&](const std::uint8_t* bytes, int n) {
        return PresentCode(port, FindCode(k1604, selector),
                           CodeBytes(bytes, static_cast<std::size_t>(n)));
      });
}

Result ChangeCodeHex1604(serial::Port& port, int selector, char* text) {
  return memory::hex::FromHex<k1604CodeLength>(
      text, k1604CodeLength, [&](const std::uint8_t* bytes, int n) {
        return ChangeCode(port, FindCode(k1604, selector),
                          CodeBytes(bytes, static_cast<std::size_t>(n)));
      });
}

bool IsCodePlace(int cardType, int address) {
  for (const CardFacts* card : {&kSle4442, &kSle4428, &k102, &k1604, &k4406}) {
    if (card->type != cardType) continue;
    for (const CodeFacts& code : card->codes) {
      if (code.inMemory && address >= code.address && address < code.address + code.length) {
        return true;
      }
    }
  }
  return false;
}

Result ReadAttempts(serial::Port& port, const CodeFacts* code) {
  if (code == nullptr) return kErrParam;
  std::uint8_t byte = 0;
  switch (code->counterRead) {
    case CounterRead::kNone: return kErrParam;
    case CounterRead::kCommand:
    case CounterRead::kCommandAt: {
      CommandFrame frame(link::command::kReadErrorCounter);
      frame.SecretPastFirstByte();
      if (code->counterRead == CounterRead::kCommandAt) frame.Address(code->counterAddress);
      // After a right code the SLE4442's counter reply carries the code behind the counter.
      ClearedOnReturn<link::kMaxData> reply;
      const Result r = Exchange(port, frame, reply.bytes);
      if (r < 0) return r;
      byte = reply.bytes[0];
      break;
    }
    case CounterRead::kMemory:
      if (const Result r =
              ReadCounterByte(port, static_cast<std::uint16_t>(code->counterAddress), byte);
          r < 0) {
        return r;
      }
      break;
  }
  return static_cast<Result>(SetBits(static_cast<std::uint8_t>(byte & code->attemptBits)));
}

Result BlowFuse(serial::Port& port, const CardFacts& card) {
  if (card.fuseAddress < 0) return kErrParam;
  return link::LinkSend(port, CommandFrame(link::command::kBlowFuse)
                                  .Address(card.fuseAddress)
                                  .Byte(link::command::kFuseByte)
                                  .data());
}

Result Erase102(serial::Port& port, int address, int count) {
  if ((address % k102EraseStep) != 0 || (count % k102EraseStep) != 0 || count <= 0 ||
      count > k102EraseMost) {
    return kErrParam;
  }
  std::uint8_t fill[k102EraseMost];
  std::memset(fill, 0xFF, sizeof fill);
  return memory::Write(port, address, count, fill);
}

}  // namespace zelmar::cards
