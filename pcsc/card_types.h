// The card types the driver serves, by the number the reader's card-type command takes, and
// what the driver needs to know of each: memory size, code lengths, the answer to reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "src/cards/card_facts.h"
#include "zelmar32.h"

namespace zelmar::pcsc {

// The numbers of the public header's card types.
enum class CardType : std::uint8_t {
  kSle4442 = IC_CARD_SLE4442,
  kSle4428 = IC_CARD_SLE4428,
  k102 = IC_CARD_102,
  k1604 = IC_CARD_1604,
  k4406 = IC_CARD_4406,
  kEeprom8 = IC_CARD_EEPROM8,
  kEeprom32 = IC_CARD_EEPROM32,
  kFlash264 = IC_CARD_FLASH264,
};

// How a card's memory is addressed by READ BINARY and UPDATE BINARY.
enum class Addressing : std::uint8_t { kFlat, kPageAligned, kPaged };

struct CardFacts {
  CardType type;
  std::string_view name;    // as in DEVICENAME and FF A4 documentation
  std::size_t defaultSize;  // bytes (flash: pages of 264 bytes)
  Addressing addressing;
  std::uint8_t standard;       // the storage-card answer to reset's standard byte
  std::uint8_t cardAnswer[4];  // the card's own answer to reset, when it has one
  std::uint8_t cardAnswerLength;
};

inline constexpr std::size_t kFlashPageSize = 264;

// Null for a number that names no card type.
const CardFacts* FactsOf(CardType type);
const CardFacts* FactsOf(std::uint8_t number);
std::optional<CardType> CardTypeFromName(std::string_view name);

// The library's facts of a card family with codes (SLE4442, SLE4428, 102, 1604, 4406), or
// null; and of one of its codes (0 the card's own; 102 zones, 1604 selectors), or null.
const cards::CardFacts* FamilyFactsOf(CardType type);
const cards::CodeFacts* CodeFactsOf(CardType type, int code);

}  // namespace zelmar::pcsc
