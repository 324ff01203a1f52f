/*
 * Holds what the card models share: setters that journal changes to the card's state, a write
 * limit that imitates power loss, range-checked memory reads and writes, and the tables and
 * factory for card types. BeginCommand has to run before each command, because it sets the write
 * limit that Store uses up and empties the journal that TakeChanges hands out afterwards. The
 * setters record a change only when a value really differs.
 */
#include "reader/card.h"

#include "reader/card_models.h"
#include "reader/reader_codes.h"

namespace zelmar::reader {

// `size` covers the memory only. `protection` and `secret` start empty and must be given their
// size before SetFlag or SetSecret index them.
Card::Card(CardType type, std::size_t size, std::uint8_t fill) : memory(size, fill), type_(type) {}

// The default for a card without this command; models that have it override this.
std::uint8_t Card::Fuse(std::uint16_t, std::uint8_t) { return code::kNotSupported; }
std::uint8_t Card::SelectPage(std::uint16_t) { return code::kNotSupported; }
bool Card::IsSecretAddress(std::size_t) const { return false; }

void Card::BeginCommand(std::optional<std::size_t> tearAfter) {
  tearBudget_ = tearAfter;
  torn_ = false;
  // TakeChanges moves the vector out, so clearing it here also brings it back to a known empty
  // state.
  changes_.clear();
  note.clear();
}

// With a budget of 2, two calls succeed, the third marks the card torn, and later ones fail until
// the next BeginCommand. The address must already be checked.
bool Card::Store(std::size_t address, std::uint8_t value) {
  if (torn_) return false;
  if (tearBudget_) {
    if (*tearBudget_ == 0) {
      torn_ = true;
      return false;
    }
    // A byte that already holds the value uses up budget too, though it leaves no journal entry.
    --*tearBudget_;
  }
  if (memory[address] != value) {
    changes_.push_back({Change::Space::kMemory, address, memory[address], value});
    memory[address] = value;
  }
  return true;
}

// Flags, secrets and the counter do not draw on the tear budget, so these setters work even after
// a tear.
void Card::SetFlag(std::size_t address, std::uint8_t value) {
  if (protection[address] != value) {
    changes_.push_back({Change::Space::kProtection, address, protection[address], value});
    protection[address] = value;
  }
}

void Card::SetSecret(std::size_t index, std::uint8_t value) {
  if (secret[index] != value) {
    changes_.push_back({Change::Space::kSecret, index, secret[index], value});
    secret[index] = value;
  }
}

void Card::SetCounter(std::uint8_t value) {
  if (errorCounter != value) {
    // The counter outside the memory goes to the journal as secret byte 0xFF.
    changes_.push_back({Change::Space::kSecret, 0xFF, errorCounter, value});
    errorCounter = value;
  }
}

// The caller must have checked the range with InRange.
Bytes Card::Slice(std::size_t address, std::size_t count) const {
  return Bytes(memory.begin() + static_cast<std::ptrdiff_t>(address),
               memory.begin() + static_cast<std::ptrdiff_t>(address + count));
}

int BitCount(std::uint8_t byte) {
  int n = 0;
  // Each pass clears the lowest set bit: 0x07, 0x06, 0x04, 0 gives 3.
  for (; byte != 0; byte = static_cast<std::uint8_t>(byte & (byte - 1))) ++n;
  return n;
}

namespace {

struct TypeName {
  CardType type;
  const char* name;
};
// The one table behind all three lookups below. A new card type needs a row here and a case in
// MakeCard.
constexpr TypeName kTypeNames[] = {
    {CardType::kSle4442, "sle4442"},   {CardType::kSle4428, "sle4428"},
    {CardType::k102, "102"},           {CardType::k1604, "1604"},
    {CardType::k4406, "4406"},         {CardType::kEeprom8, "eeprom8"},
    {CardType::kEeprom32, "eeprom32"}, {CardType::kFlash264, "flash264"},
};

}  // namespace

std::optional<CardType> CardTypeFromName(const std::string& name) {
  for (const TypeName& t : kTypeNames) {
    if (name == t.name) return t.type;
  }
  return std::nullopt;
}

const char* CardTypeName(CardType type) {
  for (const TypeName& t : kTypeNames) {
    if (type == t.type) return t.name;
  }
  return "?";
}

// Takes the raw byte, so a value can be checked before it is cast to CardType.
bool IsKnownCardType(std::uint8_t type) {
  for (const TypeName& t : kTypeNames) {
    if (type == static_cast<std::uint8_t>(t.type)) return true;
  }
  return false;
}

// Only the EEPROM types read options.size and only flash reads options.pages. A value without a
// case gives null.
std::unique_ptr<Card> MakeCard(CardType type, const CardOptions& options) {
  switch (type) {
    case CardType::kSle4442: return std::make_unique<Sle4442Card>();
    case CardType::kSle4428: return std::make_unique<Sle4428Card>();
    case CardType::k102: return std::make_unique<Card102>();
    case CardType::k1604: return std::make_unique<Card1604>();
    case CardType::k4406: return std::make_unique<Card4406>();
    case CardType::kEeprom8:
      return std::make_unique<EepromCard>(type, options.size != 0 ? options.size : 2048);
    case CardType::kEeprom32:
      return std::make_unique<EepromCard>(type, options.size != 0 ? options.size : 32768);
    case CardType::kFlash264:
      return std::make_unique<FlashCard>(options.pages != 0 ? options.pages : 512);
  }
  return nullptr;
}

namespace code {

const char* Name(std::uint8_t value) {
  switch (value) {
    case kOk: return "ok";
    case kBadChecksum: return "bad checksum";
    case kBadLength: return "bad length";
    case kUnknownOpcode: return "unknown opcode";
    case kRefused: return "refused";
    case kNoCard: return "no card";
    case kWrongType: return "wrong card type";
    case kNotSupported: return "not supported by this card";
    case kBadAddress: return "address out of range";
    case kWrongCode: return "wrong code";
    case kLocked: return "card locked";
    case kNeedCode: return "code not presented";
    case kPowerLost: return "power lost during write";
    case kBadParameter: return "bad parameter";
    default: return "?";
  }
}

}  // namespace code

Reply Card::ReadMemory(const Frame& f) const {
  const std::size_t a = f.Address(), n = f.ReadCount();
  // With 256 bytes of memory, address 1 and count byte 0 ask for 256 bytes from 1 on and are
  // refused. The single 0 keeps the reply at its minimum of one byte.
  if (!InRange(a, n)) return {code::kBadAddress, {0}};
  return {code::kOk, Slice(a, n)};
}

// The frame must hold at least the two address bytes, since DataCount subtracts them from an
// unsigned count.
Reply Card::WriteUnderRules(const Frame& f, bool locked) {
  const std::size_t a = f.Address(), n = f.DataCount();
  if (!InRange(a, n)) return {code::kBadAddress, {0}};
  if (locked) return {code::kLocked, Slice(a, n)};
  std::uint8_t status = code::kOk;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t rule = WriteRule(a + i);
    // Only kNeedCode reaches the status. A byte refused for another reason is skipped silently and
    // shows only in the bytes sent back.
    if (rule == code::kNeedCode) status = code::kNeedCode;
    if (rule != 0) continue;
    // A tear ends the loop but leaves the status alone: earlier bytes stay written, and Torn()
    // tells the caller.
    if (!Store(a + i, f.Data()[i])) break;
  }
  return {status, Slice(a, n)};
}

}  // namespace zelmar::reader
