// The card models that the software reader serves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "reader/card.h"

namespace zelmar::reader {

// SLE4442: 256 bytes; bytes 0 to 31 can be protected for good; a 3-byte code (PSC) and a
// 3-bit error counter outside the memory. Writes need the code presented since power-up;
// a wrong code costs an attempt, a right one restores all three; none left locks the card.
class Sle4442Card final : public Card {
 public:
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kProtectable = 32;
  static constexpr std::uint16_t kCodeAddress = 1;
  static constexpr std::uint8_t kFullCounter = 0x07;

  Sle4442Card();
  const char* Name() const override { return "SLE4442"; }
  bool CodePresented() const override { return presented_; }
  bool Locked() const { return (errorCounter & kFullCounter) == 0; }
  std::vector<Reply> Execute(const Frame& frame) override;

 private:
  void ClearSession() override { presented_ = false; }
  bool presented_ = false;
};

// SLE4428: 1024 bytes, each of which can be protected; the 2-byte code at 1022 and its
// 8-attempt counter at 1021 live in the memory.
class Sle4428Card final : public Card {
 public:
  static constexpr std::size_t kSize = 1024;
  static constexpr std::uint16_t kCounterAddress = 1021;
  static constexpr std::uint16_t kCodeAddress = 1022;

  Sle4428Card();
  const char* Name() const override { return "SLE4428"; }
  bool CodePresented() const override { return presented_; }
  bool Locked() const { return memory[kCounterAddress] == 0; }
  bool IsSecretAddress(std::size_t address) const override { return address >= kCodeAddress; }
  std::vector<Reply> Execute(const Frame& frame) override;

 private:
  void ClearSession() override { presented_ = false; }
  bool presented_ = false;
};

// 102 card: 196 bytes. Security code at 10 with its attempts in the high nibble of byte 12;
// application zones 1 (22 to 85) and 2 (92 to 155) with their erase codes at 86 (6 bytes) and
// 156 (4 bytes); fuse at 194. Before the fuse the issuer writes everything but the factory
// bytes once the security code is presented; after it the issuer areas are read-only and
// a zone is written only with its own code presented too.
class Card102 final : public Card {
 public:
  static constexpr std::size_t kSize = 196;
  static constexpr std::uint16_t kCodeAddress = 10;
  static constexpr std::uint16_t kCounterAddress = 12;
  static constexpr std::uint16_t kZone1CodeAddress = 86;
  static constexpr std::uint16_t kZone2CodeAddress = 156;
  static constexpr std::uint16_t kFuseAddress = 194;

  Card102();
  const char* Name() const override { return "102"; }
  bool CodePresented() const override { return presented_; }
  bool ZoneCodePresented(int zone) const { return zone == 1 ? zone1_ : zone == 2 && zone2_; }
  bool Locked() const { return (memory[kCounterAddress] & 0xF0) == 0; }
  bool IsSecretAddress(std::size_t address) const override;
  std::vector<Reply> Execute(const Frame& frame) override;
  std::uint8_t Fuse(std::uint16_t address, std::uint8_t value) override;

 private:
  void ClearSession() override { presented_ = zone1_ = zone2_ = false; }
  // 0 when the byte may be written now, else the status that forbids it.
  std::uint8_t WriteRule(std::size_t address) const override;
  bool presented_ = false;
  bool zone1_ = false;
  bool zone2_ = false;
};

// 1604 card: 2048 bytes, nine 2-byte codes chosen by selector, error counters behind six of
// them, four application zones, fuse at 2036.
class Card1604 final : public Card {
 public:
  static constexpr std::size_t kSize = 2048;
  static constexpr std::uint16_t kFuseAddress = 2036;
  struct CodeSlot {
    int selector;
    std::uint16_t address;
    int counter;  // address of its error counter, -1 when it has none
    int zone;     // 0: the card's security code, 1 to 4: a zone's codes
  };
  static constexpr std::array<CodeSlot, 9> kCodes{{
      {0, 10, 12, 0},
      {1, 21, 23, 1},
      {2, 1222, -1, 2},
      {3, 1483, -1, 3},
      {4, 1744, -1, 4},
      {11, 24, 26, 1},
      {12, 1224, 1226, 2},
      {13, 1485, 1487, 3},
      {14, 1746, 1748, 4},
  }};

  Card1604();
  const char* Name() const override { return "1604"; }
  bool CodePresented() const override { return presented_[0]; }
  bool ZoneOpen(int zone) const { return presented_[static_cast<std::size_t>(zone)]; }
  bool IsSecretAddress(std::size_t address) const override;
  std::vector<Reply> Execute(const Frame& frame) override;
  std::uint8_t Fuse(std::uint16_t address, std::uint8_t value) override;

 private:
  void ClearSession() override { presented_.fill(false); }
  std::uint8_t WriteRule(std::size_t address) const override;
  std::array<bool, 5> presented_{};  // security code, zones 1 to 4
};

// 4406 counter card: 13 bytes, the counter in five stages at 8 to 12 (stage 0 at 8, most
// significant). Bits can only be cleared, except that a stage may be refilled in the same
// write in which the stage above it loses a bit; the value never goes up. Bit 0 of byte 8 is
// the fuse: while it is set and the 3-byte password is presented, every byte is free to write
// (personalisation).
class Card4406 final : public Card {
 public:
  static constexpr std::size_t kSize = 13;
  static constexpr std::uint16_t kCounterAddress = 8;
  static constexpr std::size_t kStages = 5;
  static constexpr std::uint16_t kPasswordAddress = 10;

  Card4406();
  const char* Name() const override { return "4406"; }
  bool CodePresented() const override { return presented_; }
  bool Personalising() const { return (memory[kCounterAddress] & 1) != 0 && presented_; }
  std::uint32_t Value() const;
  std::vector<Reply> Execute(const Frame& frame) override;

  // The stages a write of `wanted` over `old` leaves, by the card's physics.
  static std::array<std::uint8_t, kStages> Physics(const std::array<std::uint8_t, kStages>& old,
                                                   const std::array<std::uint8_t, kStages>& wanted);
  static std::uint32_t ValueOf(const std::array<std::uint8_t, kStages>& stages);

 private:
  void ClearSession() override { presented_ = false; }
  bool presented_ = false;
};

// Serial EEPROM with 8- or 32-byte pages and no security; the reader writes it page by page.
class EepromCard final : public Card {
 public:
  EepromCard(CardType type, std::size_t size);
  const char* Name() const override { return pageSize_ == 8 ? "EEPROM8" : "EEPROM32"; }
  std::size_t PageSize() const { return pageSize_; }
  // Page write cycles since the card was made.
  std::size_t PageWrites() const { return pageWrites_; }
  std::vector<Reply> Execute(const Frame& frame) override;

 private:
  std::size_t pageSize_;
  std::size_t pageWrites_ = 0;
};

// Flash with 264-byte pages: 'Q' selects the page, 'R' reads and 'w' / 'W' write at an offset
// inside it. 'w' programs the bytes directly; 'W' goes through the page buffer (the page is
// loaded into it, changed and programmed back whole).
class FlashCard final : public Card {
 public:
  static constexpr std::size_t kPageSize = 264;
  explicit FlashCard(std::size_t pages);
  const char* Name() const override { return "FLASH264"; }
  std::size_t Pages() const { return memory.size() / kPageSize; }
  std::uint16_t SelectedPage() const { return page_; }
  std::size_t BufferPrograms() const { return bufferPrograms_; }
  std::vector<Reply> Execute(const Frame& frame) override;
  std::uint8_t SelectPage(std::uint16_t page) override;

 private:
  std::uint16_t page_ = 0;
  std::size_t bufferPrograms_ = 0;
};

}  // namespace zelmar::reader
