// What is fixed about each card family with codes or a counter: where its codes lie and how
// long they are, how their error counters are read, its fuse, its memory size. One table: the
// card calls, the tool's card profiles and the soak all read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zelmar32.h"

namespace zelmar::cards {

enum class Family { kSle4442, kSle4428, k102, k1604, k4406 };

// How a code's error counter is read.
enum class CounterRead {
  kNone,       // the code has no counter
  kCommand,    // the counter command without an address (SLE4442: the counter is not in memory)
  kCommandAt,  // the counter command with the counter's address (SLE4428)
  kMemory,     // a one-byte memory read at the counter's address (102, 1604)
};

// How a new code reaches the card.
enum class ChangeBy {
  kNone,          // the code cannot be changed
  kCommand,       // the change-code command; the reader runs the card's own protocol
  kPlainWrite,    // a write command carrying the code, no read-back (1604)
  kWipeAndWrite,  // the old code written over with FF first, then the new one, each read back (102)
};

struct CodeFacts {
  int key;                // what the selector (1604) or zone (102) names; 0: the card's own code
  std::uint16_t address;  // the address field of the commands that present or change it
  int length;             // bytes
  bool inMemory;          // false: kept in the card's secret memory (SLE4442)
  CounterRead counterRead;
  int counterAddress;        // the counter byte's address; -1 where the counter is not in memory
  std::uint8_t attemptBits;  // the bits of the counter byte that count attempts left
  int after;                 // the card takes it only after this code in the same session; -1: none
  int zone;                  // the application zone it opens; 0: the card's security code
  ChangeBy changeBy;
};

struct CardFacts {
  Family family;
  std::string_view name;
  int type;  // the number IC_InitType sends
  int memoryBytes;
  std::span<const CodeFacts> codes;
  int attemptsFull;  // attempts a full counter allows; 0: no counter
  int fuseAddress;   // -1: no fuse command
};

inline constexpr CodeFacts kSle4442Codes[] = {
    {0, 0x0001, 3, false, CounterRead::kCommand, -1, 0x0F, -1, 0, ChangeBy::kCommand}};
inline constexpr CodeFacts kSle4428Codes[] = {
    {0, 0x03FE, 2, true, CounterRead::kCommandAt, 0x03FD, 0xFF, -1, 0, ChangeBy::kCommand}};
// The card's code, and the AZ codes of zones 1 and 2, taken only after the card's code; the
// error counter (its high four bits) guards the card's code alone.
inline constexpr CodeFacts k102Codes[] = {
    {0, 10, 2, true, CounterRead::kMemory, 12, 0xF0, -1, 0, ChangeBy::kWipeAndWrite},
    {1, 86, 6, true, CounterRead::kNone, -1, 0, 0, 1, ChangeBy::kWipeAndWrite},
    {2, 156, 4, true, CounterRead::kNone, -1, 0, 0, 2, ChangeBy::kWipeAndWrite}};
// The security code (0) and two codes for each of the four application zones (1-4 with
// 11-14), which the card takes only after the security code. Each counter lies directly
// behind its code; 2, 3 and 4 have none.
inline constexpr CodeFacts k1604Codes[] = {
    {0, 10, 2, true, CounterRead::kMemory, 12, 0xFF, -1, 0, ChangeBy::kPlainWrite},
    {1, 21, 2, true, CounterRead::kMemory, 23, 0xFF, 0, 1, ChangeBy::kPlainWrite},
    {2, 1222, 2, true, CounterRead::kNone, -1, 0, 0, 2, ChangeBy::kPlainWrite},
    {3, 1483, 2, true, CounterRead::kNone, -1, 0, 0, 3, ChangeBy::kPlainWrite},
    {4, 1744, 2, true, CounterRead::kNone, -1, 0, 0, 4, ChangeBy::kPlainWrite},
    {11, 24, 2, true, CounterRead::kMemory, 26, 0xFF, 0, 1, ChangeBy::kPlainWrite},
    {12, 1224, 2, true, CounterRead::kMemory, 1226, 0xFF, 0, 2, ChangeBy::kPlainWrite},
    {13, 1485, 2, true, CounterRead::kMemory, 1487, 0xFF, 0, 3, ChangeBy::kPlainWrite},
    {14, 1746, 2, true, CounterRead::kMemory, 1748, 0xFF, 0, 4, ChangeBy::kPlainWrite}};
inline constexpr CodeFacts k4406Codes[] = {
    {0, 0x000A, 3, true, CounterRead::kNone, -1, 0, -1, 0, ChangeBy::kNone}};

inline constexpr CardFacts kSle4442{
    Family::kSle4442, "sle4442", IC_CARD_SLE4442, 256, kSle4442Codes, 3, -1};
inline constexpr CardFacts kSle4428{
    Family::kSle4428, "sle4428", IC_CARD_SLE4428, 1024, kSle4428Codes, 8, -1};
inline constexpr CardFacts k102{Family::k102, "102", IC_CARD_102, 196, k102Codes, 4, 0x00C2};
inline constexpr CardFacts k1604{Family::k1604, "1604", IC_CARD_1604, 2048, k1604Codes, 8, 0x07F4};
inline constexpr CardFacts k4406{Family::k4406, "4406", IC_CARD_4406, 13, k4406Codes, 0, -1};

// The 102's erase: even start, even length, 1 to 178 bytes.
inline constexpr int k102EraseStep = 2;
inline constexpr int k102EraseMost = 178;

// The 4406's counter byte (its own count of deductions) and its value stages.
inline constexpr std::uint16_t k4406CountByteAddress = 9;

inline constexpr int kMaxCode = 6;  // the longest code any card here takes (102 zone 1)

// The code with `key`, or null when the card has none such.
constexpr const CodeFacts* FindCode(const CardFacts& card, int key) {
  for (const CodeFacts& code : card.codes) {
    if (code.key == key) return &code;
  }
  return nullptr;
}

// The card's own code (key 0): every card here that has codes has one.
constexpr const CodeFacts& OwnCode(const CardFacts& card) { return card.codes.front(); }

// The AZ code of 102 zone 1 or 2; null for any other zone (0, the card's own code, too).
constexpr const CodeFacts* AzCode102(int zone) {
  return zone == 1 || zone == 2 ? FindCode(k102, zone) : nullptr;
}

}  // namespace zelmar::cards
