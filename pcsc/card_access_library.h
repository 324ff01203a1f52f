// The driver's card access through the library.
#pragma once

#include "pcsc/card_access.h"

namespace zelmar::pcsc {

// Owns at most one open port and remembers no card type: callers name the type in each operation
// that depends on it, and must have selected it on the reader themselves.
class LibraryCardAccess final : public CardAccess {
 public:
  LibraryCardAccess() = default;
  ~LibraryCardAccess() override;
  // Two copies would hold the same handle and each would close it. Deleting the copies also leaves
  // the class without moves.
  LibraryCardAccess(const LibraryCardAccess&) = delete;
  LibraryCardAccess& operator=(const LibraryCardAccess&) = delete;

  bool Open(const std::string& port) override;
  void Close() override;
  // Looks at the handle alone, without an exchange, so it does not tell whether the reader still
  // answers.
  bool IsOpen() const override { return handle_ >= 0; }
  int Presence(std::uint32_t answerLimitMs) override;
  int SelectType(CardType type) override;
  int PowerDown() override;
  int Read(CardType type, std::uint32_t address, std::span<std::uint8_t> out) override;
  int Write(CardType type, std::uint32_t address, std::span<const std::uint8_t> data) override;
  int ReadProtection(std::uint16_t address, std::span<std::uint8_t> flags) override;
  int Protect(std::uint16_t address, std::span<const std::uint8_t> data) override;
  int PresentCode(CardType type, CodeRef code, std::span<const std::uint8_t> bytes) override;
  int ChangeCode(CardType type, CodeRef code, std::span<const std::uint8_t> bytes) override;
  int AttemptsLeft(CardType type, CodeRef code) override;
  int Erase102(std::uint16_t address, std::uint16_t length) override;
  int Fuse(CardType type) override;
  int Value4406() override;
  int Deduct4406(std::uint16_t amount) override;
  int Personalise4406(std::uint16_t value) override;

 private:
  // Negative while no port is open; Open stores a failed result here as it is.
  int handle_ = -1;
};

}  // namespace zelmar::pcsc
