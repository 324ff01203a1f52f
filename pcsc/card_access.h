// What the driver needs of the library: the card operations on one reader, each a whole
// exchange. Results as the library gives them: 0 (or a count or value where said) when done,
// else a failure code or the reader's status byte negated. One implementation talks to the
// library (card_access_library.cpp); the tests put others in its place.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pcsc/card_types.h"

namespace zelmar::pcsc {

// Which code of a card: 0 the card's own; 102: 1 and 2 the zones' erase codes; 1604: the
// code selector (0 to 4, 11 to 14).
using CodeRef = int;

class CardAccess {
 public:
  virtual ~CardAccess() = default;

  // Opens the reader's port by name (a device path or tcp://host:port); false when it does
  // not open.
  virtual bool Open(const std::string& port) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // One status poll that waits at most `answerLimitMs` for the answer: 1 card, 0 no card or
  // busy, or a failure code.
  virtual int Presence(std::uint32_t answerLimitMs) = 0;
  virtual int SelectType(CardType type) = 0;
  virtual int PowerDown() = 0;

  virtual int Read(CardType type, std::uint32_t address, std::span<std::uint8_t> out) = 0;
  virtual int Write(CardType type, std::uint32_t address, std::span<const std::uint8_t> data) = 0;
  virtual int ReadProtection(std::uint16_t address, std::span<std::uint8_t> flags) = 0;
  // Protects the bytes at `address` whose values match `data` (irreversible).
  virtual int Protect(std::uint16_t address, std::span<const std::uint8_t> data) = 0;

  virtual int PresentCode(CardType type, CodeRef code, std::span<const std::uint8_t> bytes) = 0;
  virtual int ChangeCode(CardType type, CodeRef code, std::span<const std::uint8_t> bytes) = 0;
  // Attempts left on the code's error counter (0 to 8), or a failure code.
  virtual int AttemptsLeft(CardType type, CodeRef code) = 0;

  virtual int Erase102(std::uint16_t address, std::uint16_t length) = 0;
  virtual int Fuse(CardType type) = 0;  // 102, 1604 (irreversible)
  // 4406: the value (0 to 37448) or a failure code; a deduction; clearing the fuse bit and
  // setting the value (irreversible).
  virtual int Value4406() = 0;
  virtual int Deduct4406(std::uint16_t amount) = 0;
  virtual int Personalise4406(std::uint16_t value) = 0;
};

}  // namespace zelmar::pcsc
