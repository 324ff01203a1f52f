/*
 * Answers questions about card types from constant data. One table, searched from the front by
 * number or by name, gives sizes, addressing and answer-to-reset bytes; a switch leads from a type
 * to the library's facts for families with codes, and code lookups pass through that switch first.
 * Nothing here changes at run time, so the lookups need no order and the pointers they return stay
 * valid.
 */
#include "pcsc/card_types.h"

#include <array>

namespace zelmar::pcsc {
namespace {

// Standard bytes of the storage-card answer to reset: 0x0F two-wire bus (SLE4442), 0x10
// three-wire bus (SLE4428), 0x0D I2C (EEPROM with one address byte), 0x0E extended I2C
// (two address bytes), 0x00 for the cards no standard names.
constexpr std::array<CardFacts, 8> kCards{{
    {CardType::kSle4442,
     "sle4442",
     static_cast<std::size_t>(cards::kSle4442.memoryBytes),
     Addressing::kFlat,
     0x0F,
     {0xA2, 0x13, 0x10, 0x91},
     4},
    {CardType::kSle4428,
     "sle4428",
     static_cast<std::size_t>(cards::kSle4428.memoryBytes),
     Addressing::kFlat,
     0x10,
     {},
     0},
    {CardType::k102,
     "102",
     static_cast<std::size_t>(cards::k102.memoryBytes),
     Addressing::kFlat,
     0x00,
     {},
     0},
    {CardType::k1604,
     "1604",
     static_cast<std::size_t>(cards::k1604.memoryBytes),
     Addressing::kFlat,
     0x00,
     {},
     0},
    {CardType::k4406,
     "4406",
     static_cast<std::size_t>(cards::k4406.memoryBytes),
     Addressing::kFlat,
     0x00,
     {},
     0},
    {CardType::kEeprom8, "eeprom8", 2048, Addressing::kPageAligned, 0x0D, {}, 0},
    {CardType::kEeprom32, "eeprom32", 32768, Addressing::kPageAligned, 0x0E, {}, 0},
    {CardType::kFlash264, "flash264", 512, Addressing::kPaged, 0x00, {}, 0},
}};

}  // namespace

const CardFacts* FactsOf(std::uint8_t number) {
  for (const CardFacts& facts : kCards) {
    if (static_cast<std::uint8_t>(facts.type) == number) return &facts;
  }
  return nullptr;
}

// Each enumerator has a row in the table, so a named type never gives null. The answer-to-reset
// code dereferences the result unchecked, so a new enumerator needs its row.
const CardFacts* FactsOf(CardType type) { return FactsOf(static_cast<std::uint8_t>(type)); }

std::optional<CardType> CardTypeFromName(std::string_view name) {
  for (const CardFacts& facts : kCards) {
    // The match is exact, case included: "sle4442" is found, "SLE4442" is not.
    if (facts.name == name) return facts.type;
  }
  return std::nullopt;
}

const cards::CardFacts* FamilyFactsOf(CardType type) {
  switch (type) {
    case CardType::kSle4442: return &cards::kSle4442;
    case CardType::kSle4428: return &cards::kSle4428;
    case CardType::k102: return &cards::k102;
    case CardType::k1604: return &cards::k1604;
    case CardType::k4406: return &cards::k4406;
    // The EEPROMs and the flash have no codes and end here.
    default: return nullptr;
  }
}

const cards::CodeFacts* CodeFactsOf(CardType type, int code) {
  const cards::CardFacts* family = FamilyFactsOf(type);
  return family == nullptr ? nullptr : cards::FindCode(*family, code);
}

}  // namespace zelmar::pcsc
