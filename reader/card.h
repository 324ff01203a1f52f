// Card models: each keeps the true state of one card (memory, protection flags, codes,
// counters, fuse) and carries out the reader commands that its kind of card understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/card_types.h"

namespace zelmar::reader {

using Bytes = std::vector<std::uint8_t>;

// A received command: opcode and the fields after it (16-bit values low byte first).
struct Frame {
  std::uint8_t opcode = 0;
  const std::uint8_t* fields = nullptr;
  std::size_t count = 0;  // number of field bytes

  std::uint16_t Address() const { return static_cast<std::uint16_t>(fields[0] | (fields[1] << 8)); }
  // Data after the address.
  const std::uint8_t* Data() const { return fields + 2; }
  std::size_t DataCount() const { return count - 2; }
  // The count byte of a read: 0 stands for 256.
  std::size_t ReadCount() const { return fields[2] == 0 ? 256 : fields[2]; }
};

struct Reply {
  std::uint8_t status = 0;
  Bytes data;  // 1 to 256 bytes on the line; an empty reply goes out as one byte 0
};

// One change of the card's true state, for the journal.
struct Change {
  enum class Space : std::uint8_t { kMemory, kProtection, kSecret } space = Space::kMemory;
  std::size_t address = 0;
  std::uint8_t before = 0;
  std::uint8_t after = 0;
  bool operator==(const Change&) const = default;
};

class Card {
 public:
  Card(CardType type, std::size_t size, std::uint8_t fill = 0xFF);
  virtual ~Card() = default;
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  CardType Type() const { return type_; }
  virtual const char* Name() const = 0;

  // The true contents. Tests may set them directly.
  Bytes memory;
  // One flag per protectable byte (1: protected); empty when the card has none.
  Bytes protection;
  // A code kept outside the memory (SLE4442 PSC, 4406 password); empty when the card's
  // codes live in its memory.
  Bytes secret;
  // A counter kept outside the memory (SLE4442 error counter); unused by other cards.
  std::uint8_t errorCounter = 0;
  bool fused = false;

  bool Powered() const { return powered_; }
  // A power-up starts a new session: every code must be presented again.
  virtual void PowerUp() {
    powered_ = true;
    ClearSession();
  }
  void PowerDown() {
    powered_ = false;
    ClearSession();
  }
  // Whether the card's main code has been presented in this session.
  virtual bool CodePresented() const { return false; }

  // Commands with responses ('R', 'W', 'r', 'w', 'E', 'U', 'S', 'P'): one or two replies.
  virtual std::vector<Reply> Execute(const Frame& frame) = 0;
  // Commands without a response: the byte decides the acceptance (0 accepted).
  virtual std::uint8_t Fuse(std::uint16_t address, std::uint8_t value);
  virtual std::uint8_t SelectPage(std::uint16_t page);

  // Memory bytes that hold codes: masked in traces.
  virtual bool IsSecretAddress(std::size_t address) const;

  // Bookkeeping of one command: a tear budget (bytes that may still be written before the
  // power goes) and the changes made.
  void BeginCommand(std::optional<std::size_t> tearAfter);
  bool Torn() const { return torn_; }
  std::vector<Change> TakeChanges() { return std::move(changes_); }
  // Free text about the last command for the journal ("wrong code, 2 attempts left").
  std::string note;

 protected:
  virtual void ClearSession() {}
  // Stores one memory byte unless the power has gone; false when the write was torn.
  bool Store(std::size_t address, std::uint8_t value);
  void SetFlag(std::size_t address, std::uint8_t value);
  void SetSecret(std::size_t index, std::uint8_t value);
  void SetCounter(std::uint8_t value);
  bool InRange(std::size_t address, std::size_t count) const {
    return address <= memory.size() && count <= memory.size() - address;
  }
  Bytes Slice(std::size_t address, std::size_t count) const;
  // A plain read of memory: the bytes asked for, or kBadAddress outside the card.
  Reply ReadMemory(const Frame& frame) const;
  // Why a byte may not be written now (a status byte), or 0 when it may.
  virtual std::uint8_t WriteRule(std::size_t /*address*/) const { return 0; }
  // A memory write where each byte obeys WriteRule: kept bytes are skipped, the reply holds
  // the bytes as stored, and a refused code turns the status into kNeedCode.
  Reply WriteUnderRules(const Frame& frame, bool locked);

 private:
  CardType type_;
  bool powered_ = true;
  std::optional<std::size_t> tearBudget_;
  bool torn_ = false;
  std::vector<Change> changes_;
};

struct CardOptions {
  std::size_t size = 0;   // EEPROM size in bytes (0: the default of the type)
  std::size_t pages = 0;  // flash pages (0: the default)
};

// A fresh card of a type: memory erased (0xFF), codes at their delivery values.
std::unique_ptr<Card> MakeCard(CardType type, const CardOptions& options = {});
// "sle4442", "sle4428", "102", "1604", "4406", "eeprom8", "eeprom32", "flash264".
std::optional<CardType> CardTypeFromName(const std::string& name);
const char* CardTypeName(CardType type);
bool IsKnownCardType(std::uint8_t type);

// The set bits of a byte.
int BitCount(std::uint8_t byte);

}  // namespace zelmar::reader
