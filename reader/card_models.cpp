#include "reader/card_models.h"

#include <algorithm>
#include <string>

#include "reader/reader_codes.h"

namespace zelmar::reader {
namespace {

Reply Fail(std::uint8_t status) { return {status, {0}}; }
Reply Ok(Bytes data) { return {code::kOk, std::move(data)}; }

// Clears the highest set bit among `mask`: one attempt spent.
std::uint8_t SpendAttempt(std::uint8_t counter, std::uint8_t mask) {
  for (int bit = 7; bit >= 0; --bit) {
    const auto b = static_cast<std::uint8_t>(1u << bit);
    if ((mask & b) != 0 && (counter & b) != 0) return static_cast<std::uint8_t>(counter & ~b);
  }
  return counter;
}

std::string AttemptsNote(bool right, int left) {
  return right ? "code accepted" : "wrong code, " + std::to_string(left) + " attempts left";
}

// A byte that a rule keeps as it is, without making the command fail.
constexpr std::uint8_t kKept = 0xFF;

}  // namespace

// --- SLE4442 ---

Sle4442Card::Sle4442Card() : Card(CardType::kSle4442, kSize) {
  protection.assign(kProtectable, 0);
  secret.assign(3, 0xFF);
  errorCounter = kFullCounter;
}

std::vector<Reply> Sle4442Card::Execute(const Frame& f) {
  switch (f.opcode) {
    case op::kRead: return {ReadMemory(f)};
    case op::kWrite: {
      const std::size_t a = f.Address(), n = f.DataCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      if (Locked()) return {{code::kLocked, Slice(a, n)}};
      if (!presented_) return {{code::kNeedCode, Slice(a, n)}};
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = a + i;
        if (at < kProtectable && protection[at] != 0) continue;
        if (!Store(at, f.Data()[i])) break;
      }
      return {Ok(Slice(a, n))};
    }
    case op::kReadProtection: {
      // The protection memory is read from its start: the host takes the bytes it wants.
      const std::size_t n = f.ReadCount();
      if (n > kProtectable) return {Fail(code::kBadAddress)};
      return {Ok(Bytes(protection.begin(), protection.begin() + static_cast<std::ptrdiff_t>(n)))};
    }
    case op::kWriteProtection: {
      // A byte is protected when the data given for it equals its contents.
      const std::size_t a = f.Address(), n = f.DataCount();
      if (a + n > kProtectable) return {Fail(code::kBadAddress)};
      if (Locked()) return {Fail(code::kLocked)};
      if (!presented_) return {Fail(code::kNeedCode)};
      for (std::size_t i = 0; i < n; ++i) {
        if (f.Data()[i] == memory[a + i]) SetFlag(a + i, 1);
      }
      return {Ok(Bytes(protection.begin() + static_cast<std::ptrdiff_t>(a),
                       protection.begin() + static_cast<std::ptrdiff_t>(a + n)))};
    }
    case op::kReadCounter: {
      Bytes out{errorCounter, 0, 0, 0};
      if (presented_) std::copy(secret.begin(), secret.end(), out.begin() + 1);
      return {Ok(out)};
    }
    case op::kPresentCode: {
      if (f.count < 2 || f.Address() != kCodeAddress) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 3) return {Fail(code::kBadParameter)};
      if (Locked()) return {{code::kLocked, {errorCounter}}};
      const bool right = std::equal(secret.begin(), secret.end(), f.Data());
      SetCounter(right ? kFullCounter : SpendAttempt(errorCounter, kFullCounter));
      presented_ = right;
      note = AttemptsNote(right, BitCount(errorCounter));
      return {{right ? code::kOk : code::kWrongCode, {errorCounter}}};
    }
    case op::kChangeCode: {
      if (f.count < 2 || f.Address() != kCodeAddress) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 3) return {Fail(code::kBadParameter)};
      if (Locked()) return {Fail(code::kLocked)};
      if (!presented_) return {Fail(code::kNeedCode)};
      for (std::size_t i = 0; i < 3; ++i) SetSecret(i, f.Data()[i]);
      return {Ok(secret)};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

// --- SLE4428 ---

Sle4428Card::Sle4428Card() : Card(CardType::kSle4428, kSize) { protection.assign(kSize, 0); }

std::vector<Reply> Sle4428Card::Execute(const Frame& f) {
  const auto readable = [this](std::size_t a, std::size_t n) {
    Bytes out = Slice(a, n);
    if (!presented_) {
      for (std::size_t i = 0; i < n; ++i) {
        if (IsSecretAddress(a + i)) out[i] = 0;
      }
    }
    return out;
  };
  const auto flags = [this](std::size_t a, std::size_t n) {
    return Bytes(protection.begin() + static_cast<std::ptrdiff_t>(a),
                 protection.begin() + static_cast<std::ptrdiff_t>(a + n));
  };
  switch (f.opcode) {
    case op::kRead: {
      const std::size_t a = f.Address(), n = f.ReadCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      return {Ok(readable(a, n))};
    }
    case op::kReadProtection: {
      // Two responses: the data, then their protection flags.
      const std::size_t a = f.Address(), n = f.ReadCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      return {Ok(readable(a, n)), Ok(flags(a, n))};
    }
    case op::kWrite:
    case op::kWriteWithProtection: {
      // 'E' also protects every byte it writes; two responses: the flags, then the bytes
      // as stored.
      const std::size_t a = f.Address(), n = f.DataCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      if (Locked()) return {{code::kLocked, Slice(a, n)}};
      if (!presented_) return {{code::kNeedCode, Slice(a, n)}};
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = a + i;
        if (at >= kCounterAddress || protection[at] != 0) continue;
        if (!Store(at, f.Data()[i])) break;
        if (f.opcode == op::kWriteWithProtection) SetFlag(at, 1);
      }
      if (f.opcode == op::kWrite) return {Ok(Slice(a, n))};
      return {Ok(flags(a, n)), Ok(Slice(a, n))};
    }
    case op::kWriteProtection: {
      const std::size_t a = f.Address(), n = f.DataCount();
      if (!InRange(a, n) || a + n > kCounterAddress) return {Fail(code::kBadAddress)};
      if (Locked()) return {Fail(code::kLocked)};
      if (!presented_) return {Fail(code::kNeedCode)};
      for (std::size_t i = 0; i < n; ++i) {
        if (f.Data()[i] == memory[a + i]) SetFlag(a + i, 1);
      }
      return {Ok(flags(a, n))};
    }
    case op::kReadCounter:
      if (f.count >= 2 && f.Address() != kCounterAddress) return {Fail(code::kBadAddress)};
      return {Ok({memory[kCounterAddress]})};
    case op::kPresentCode: {
      if (f.count < 2 || f.Address() != kCodeAddress) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 2) return {Fail(code::kBadParameter)};
      if (Locked()) return {{code::kLocked, {0}}};
      const bool right = std::equal(f.Data(), f.Data() + 2, memory.begin() + kCodeAddress);
      const std::uint8_t counter = memory[kCounterAddress];
      Store(kCounterAddress, right ? 0xFF : SpendAttempt(counter, 0xFF));
      presented_ = right;
      note = AttemptsNote(right, BitCount(memory[kCounterAddress]));
      return {{right ? code::kOk : code::kWrongCode, {memory[kCounterAddress]}}};
    }
    case op::kChangeCode: {
      if (f.count < 2 || f.Address() != kCodeAddress) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 2) return {Fail(code::kBadParameter)};
      if (Locked()) return {Fail(code::kLocked)};
      if (!presented_) return {Fail(code::kNeedCode)};
      for (std::size_t i = 0; i < 2; ++i) {
        if (!Store(kCodeAddress + i, f.Data()[i])) break;
      }
      return {Ok(Slice(kCodeAddress, 2))};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

// --- 102 ---

Card102::Card102() : Card(CardType::k102, kSize) {}

bool Card102::IsSecretAddress(std::size_t a) const {
  return (a >= 10 && a <= 11) || (a >= 86 && a <= 91) || (a >= 156 && a <= 159);
}

std::uint8_t Card102::WriteRule(std::size_t a) const {
  if (a < 2 || a >= 178) return kKept;  // factory bytes, manufacturer zone, fuse
  if (a >= 176) return 0;               // memory test zone: free
  if (!presented_) return code::kNeedCode;
  if (!fused) return 0;
  if ((a >= 2 && a <= 9) || (a >= 12 && a <= 13) || (a >= 86 && a <= 91) || a >= 156) {
    return kKept;  // issuer areas after the fuse
  }
  if (a >= 22 && a <= 85) return zone1_ ? 0 : code::kNeedCode;
  if (a >= 92 && a <= 155) return zone2_ ? 0 : code::kNeedCode;
  return 0;  // security code, code protected zone
}

std::vector<Reply> Card102::Execute(const Frame& f) {
  switch (f.opcode) {
    case op::kRead: {
      const std::size_t a = f.Address(), n = f.ReadCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      Bytes out = Slice(a, n);
      if (!presented_) {
        for (std::size_t i = 0; i < n; ++i) {
          if (IsSecretAddress(a + i)) out[i] = 0;
        }
      }
      return {Ok(out)};
    }
    case op::kWrite: return {WriteUnderRules(f, Locked())};
    case op::kPresentCode: {
      if (f.count < 2) return {Fail(code::kBadAddress)};
      const std::uint16_t a = f.Address();
      const std::size_t size = a == kCodeAddress        ? 2
                               : a == kZone1CodeAddress ? 6
                               : a == kZone2CodeAddress ? 4
                                                        : 0;
      if (size == 0) return {Fail(code::kBadAddress)};
      if (f.DataCount() != size) return {Fail(code::kBadParameter)};
      if (Locked()) return {Fail(code::kLocked)};
      const bool right = std::equal(f.Data(), f.Data() + size, memory.begin() + a);
      if (a == kCodeAddress) {
        const std::uint8_t counter = memory[kCounterAddress];
        Store(kCounterAddress,
              right ? static_cast<std::uint8_t>(counter | 0xF0) : SpendAttempt(counter, 0xF0));
        presented_ = right;
        if (!right) zone1_ = zone2_ = false;
        note = AttemptsNote(right, BitCount(memory[kCounterAddress] & 0xF0));
      } else {
        if (!presented_) return {Fail(code::kNeedCode)};
        (a == kZone1CodeAddress ? zone1_ : zone2_) = right;
        note = right ? "zone code accepted" : "wrong zone code";
      }
      return {{right ? code::kOk : code::kWrongCode, {memory[kCounterAddress]}}};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

std::uint8_t Card102::Fuse(std::uint16_t address, std::uint8_t value) {
  if (address != kFuseAddress) return code::kBadAddress;
  if (value != 2) return code::kBadParameter;
  if (!presented_) return code::kNeedCode;
  fused = true;
  note = "fuse blown";
  return code::kOk;
}

// --- 1604 ---

namespace {

int Zone1604(std::size_t a) {
  if (a >= 21 && a <= 1221) return 1;
  if (a >= 1222 && a <= 1482) return 2;
  if (a >= 1483 && a <= 1743) return 3;
  if (a >= 1744 && a <= 2004) return 4;
  return 0;
}

bool IsCounter1604(std::size_t a) {
  for (const Card1604::CodeSlot& s : Card1604::kCodes) {
    if (s.counter == static_cast<int>(a)) return true;
  }
  return false;
}

}  // namespace

Card1604::Card1604() : Card(CardType::k1604, kSize) {}

bool Card1604::IsSecretAddress(std::size_t a) const {
  for (const CodeSlot& s : kCodes) {
    if (a == s.address || a == s.address + 1u) return true;
  }
  return false;
}

std::uint8_t Card1604::WriteRule(std::size_t a) const {
  if (a < 2 || a >= 2007) return kKept;  // factory bytes, manufacturer zone, fuse
  if (a >= 2005) return 0;               // memory test zone
  if (!presented_[0]) return code::kNeedCode;
  if (!fused) return 0;
  if ((a >= 2 && a <= 9) || IsCounter1604(a)) return kKept;
  const int zone = Zone1604(a);
  if (zone != 0) return presented_[static_cast<std::size_t>(zone)] ? 0 : code::kNeedCode;
  return 0;
}

std::vector<Reply> Card1604::Execute(const Frame& f) {
  switch (f.opcode) {
    case op::kRead: {
      const std::size_t a = f.Address(), n = f.ReadCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      Bytes out = Slice(a, n);
      if (!presented_[0]) {
        for (std::size_t i = 0; i < n; ++i) {
          if (IsSecretAddress(a + i)) out[i] = 0;
        }
      }
      return {Ok(out)};
    }
    case op::kWrite: return {WriteUnderRules(f, memory[12] == 0)};
    case op::kPresentCode: {
      if (f.count < 2) return {Fail(code::kBadAddress)};
      const CodeSlot* slot = nullptr;
      for (const CodeSlot& s : kCodes) {
        if (s.address == f.Address()) slot = &s;
      }
      if (slot == nullptr) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 2) return {Fail(code::kBadParameter)};
      if (slot->zone != 0 && !presented_[0]) return {Fail(code::kNeedCode)};
      const auto counter = static_cast<std::size_t>(slot->counter);
      if (slot->counter >= 0 && memory[counter] == 0) return {Fail(code::kLocked)};
      const bool right = std::equal(f.Data(), f.Data() + 2, memory.begin() + slot->address);
      const auto zone = static_cast<std::size_t>(slot->zone);
      if (right) {
        presented_[zone] = true;
      } else if (zone == 0) {
        presented_.fill(false);
      } else {
        presented_[zone] = false;
      }
      std::uint8_t left = 0xFF;
      if (slot->counter >= 0) {
        Store(counter, right ? 0xFF : SpendAttempt(memory[counter], 0xFF));
        left = memory[counter];
      }
      note = AttemptsNote(right, BitCount(left));
      return {{right ? code::kOk : code::kWrongCode, {left}}};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

std::uint8_t Card1604::Fuse(std::uint16_t address, std::uint8_t value) {
  if (address != kFuseAddress) return code::kBadAddress;
  if (value != 2) return code::kBadParameter;
  if (!presented_[0]) return code::kNeedCode;
  fused = true;
  note = "fuse blown";
  return code::kOk;
}

// --- 4406 ---

Card4406::Card4406() : Card(CardType::k4406, kSize) { secret.assign(3, 0xFF); }

std::uint32_t Card4406::ValueOf(const std::array<std::uint8_t, kStages>& stages) {
  std::uint32_t value = 0;
  for (const std::uint8_t s : stages) value = value * 8 + static_cast<std::uint32_t>(BitCount(s));
  return value;
}

std::uint32_t Card4406::Value() const {
  std::array<std::uint8_t, kStages> stages{};
  std::copy_n(memory.begin() + kCounterAddress, kStages, stages.begin());
  return ValueOf(stages);
}

std::array<std::uint8_t, Card4406::kStages> Card4406::Physics(
    const std::array<std::uint8_t, kStages>& old, const std::array<std::uint8_t, kStages>& wanted) {
  std::array<std::uint8_t, kStages> clearOnly{};
  for (std::size_t k = 0; k < kStages; ++k)
    clearOnly[k] = static_cast<std::uint8_t>(old[k] & wanted[k]);
  // A refill erases the stage to all ones before the write clears bits in it, so a refilled
  // stage that keeps fewer than eight bits has lost one and may refill the stage below.
  std::array<std::uint8_t, kStages> stored = clearOnly;
  std::uint8_t before = old[0];
  for (std::size_t k = 1; k < kStages; ++k) {
    const bool aboveLostABit = (before & ~stored[k - 1]) != 0;
    before = old[k];
    if (aboveLostABit) {
      stored[k] = wanted[k];
      before = 0xFF;
    }
  }
  if (ValueOf(stored) > ValueOf(old)) return clearOnly;
  return stored;
}

std::vector<Reply> Card4406::Execute(const Frame& f) {
  switch (f.opcode) {
    case op::kRead: return {ReadMemory(f)};
    case op::kWrite: {
      const std::size_t a = f.Address(), n = f.DataCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      Bytes wanted = memory;
      std::copy_n(f.Data(), n, wanted.begin() + static_cast<std::ptrdiff_t>(a));
      Bytes allowed = memory;
      if (Personalising()) {
        allowed = wanted;
      } else {
        std::array<std::uint8_t, kStages> old{}, want{};
        std::copy_n(memory.begin() + kCounterAddress, kStages, old.begin());
        std::copy_n(wanted.begin() + kCounterAddress, kStages, want.begin());
        const auto stages = Physics(old, want);
        std::copy(stages.begin(), stages.end(), allowed.begin() + kCounterAddress);
        if (stages != want) note = "the counter's physics kept some bits";
      }
      for (std::size_t i = a; i < a + n; ++i) {
        if (!Store(i, allowed[i])) break;
      }
      return {Ok(Slice(a, n))};
    }
    case op::kPresentCode: {
      if (f.count < 2 || f.Address() != kPasswordAddress) return {Fail(code::kBadAddress)};
      if (f.DataCount() != 3) return {Fail(code::kBadParameter)};
      presented_ = std::equal(secret.begin(), secret.end(), f.Data());
      note = presented_ ? "password accepted" : "wrong password";
      return {{presented_ ? code::kOk : code::kWrongCode, {0}}};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

// --- EEPROM ---

EepromCard::EepromCard(CardType type, std::size_t size)
    : Card(type, size), pageSize_(type == CardType::kEeprom8 ? 8 : 32) {}

std::vector<Reply> EepromCard::Execute(const Frame& f) {
  switch (f.opcode) {
    case op::kRead: return {ReadMemory(f)};
    case op::kWrite: {
      const std::size_t a = f.Address(), n = f.DataCount();
      if (!InRange(a, n)) return {Fail(code::kBadAddress)};
      std::size_t cycles = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || (a + i) % pageSize_ == 0) ++cycles;
        if (!Store(a + i, f.Data()[i])) break;
      }
      pageWrites_ += cycles;
      note = std::to_string(cycles) + " page writes";
      return {Ok(Slice(a, n))};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

// --- Flash with 264-byte pages ---

FlashCard::FlashCard(std::size_t pages) : Card(CardType::kFlash264, pages * kPageSize) {}

std::uint8_t FlashCard::SelectPage(std::uint16_t page) {
  if (page >= Pages()) return code::kBadAddress;
  page_ = page;
  return code::kOk;
}

std::vector<Reply> FlashCard::Execute(const Frame& f) {
  const std::size_t base = static_cast<std::size_t>(page_) * kPageSize;
  switch (f.opcode) {
    case op::kRead: {
      const std::size_t a = f.Address(), n = f.ReadCount();
      if (a + n > kPageSize) return {Fail(code::kBadAddress)};
      return {Ok(Slice(base + a, n))};
    }
    case op::kWriteProtection:
    case op::kWrite: {
      const std::size_t a = f.Address(), n = f.DataCount();
      if (a + n > kPageSize) return {Fail(code::kBadAddress)};
      if (f.opcode == op::kWrite) {
        ++bufferPrograms_;
        note = "page " + std::to_string(page_) + " programmed through the buffer";
      } else {
        note = "page " + std::to_string(page_) + " programmed directly";
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!Store(base + a + i, f.Data()[i])) break;
      }
      return {Ok(Slice(base + a, n))};
    }
    default: return {Fail(code::kNotSupported)};
  }
}

}  // namespace zelmar::reader
