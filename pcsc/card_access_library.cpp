// The driver's card access through the library's named card operations: each a call of its
// own on the handle, taking its turn whole as the library's calls do. Switching to other
// calls of the library is a change of this file alone.
#include <algorithm>

#include "pcsc/card_access_library.h"
#include "src/cards/card_4406.h"
#include "src/cards/codes.h"
#include "src/cards/reader_control.h"
#include "src/link/link.h"
#include "src/link/opening.h"
#include "src/memory/memory.h"
#include "src/memory/paged.h"
#include "src/memory/protection.h"
#include "src/serial/ports.h"

namespace zelmar::pcsc {
namespace {

// The library takes its counts as int. The cast is unchecked, so a span longer than an int can
// hold would arrive as a wrong count.
int Count(std::size_t size) { return static_cast<int>(size); }

// Runs `body` on the handle's port, the handle's exchange lock held.
template <typename Body>
int OnPort(int handle, Body&& body) {
  // Kept as a named local so that it lives until `body` has returned its result. An unnamed
  // temporary would end with this statement, and the exchange would then run without the lock.
  const serial::Call call = serial::BeginCall(handle);
  return body(call.port());
}

}  // namespace

LibraryCardAccess::~LibraryCardAccess() { Close(); }

bool LibraryCardAccess::Open(const std::string& port) {
  // Gives back a port still held from an earlier Open; otherwise the new handle would overwrite
  // the old one and nothing could close it. When the new port does not open, the object therefore
  // ends up closed, not on the previous port.
  Close();
  handle_ = link::OpenReaderPort(port.c_str());
  return handle_ >= 0;
}

void LibraryCardAccess::Close() {
  if (handle_ >= 0) link::CloseReaderPort(handle_);
  // Marks the handle as gone, so that a second Close, or the destructor after an explicit Close,
  // does not close the same number again.
  handle_ = -1;
}

int LibraryCardAccess::Presence(std::uint32_t answerLimitMs) {
  return OnPort(handle_, [&](serial::Port& p) { return link::QuickStatusPoll(p, answerLimitMs); });
}

int LibraryCardAccess::SelectType(CardType type) {
  return OnPort(handle_, [&](serial::Port& p) {
    return cards::SelectCardType(p, static_cast<std::uint8_t>(type));
  });
}

int LibraryCardAccess::PowerDown() {
  return OnPort(handle_, [&](serial::Port& p) { return cards::PowerDown(p); });
}

int LibraryCardAccess::Read(CardType type, std::uint32_t address, std::span<std::uint8_t> out) {
  return OnPort(handle_, [&](serial::Port& p) {
    // Only the flash is read by page and offset, so its flat address is split here: address 1000
    // becomes page 3 (3 * 264 = 792), offset 208. The other types, both EEPROMs included, take the
    // address as it is.
    if (type == CardType::kFlash264) {
      return memory::PagedRead(p, static_cast<int>(address / kFlashPageSize),
                               static_cast<int>(address % kFlashPageSize), Count(out.size()),
                               memory::CopySink, out.data());
    }
    return memory::Read(p, static_cast<int>(address), Count(out.size()), memory::CopySink,
                        out.data());
  });
}

int LibraryCardAccess::Write(CardType type, std::uint32_t address,
                             std::span<const std::uint8_t> data) {
  return OnPort(handle_, [&](serial::Port& p) {
    const int at = static_cast<int>(address);
    // Unlike reading, writing treats the two EEPROMs separately, since each has its own page size.
    // A type without a case here is written flat, and the type itself is not passed on.
    switch (type) {
      case CardType::kEeprom8:
        return memory::WritePageAligned(p, at, Count(data.size()), data.data(),
                                        memory::kEeprom8Page);
      case CardType::kEeprom32:
        return memory::WritePageAligned(p, at, Count(data.size()), data.data(),
                                        memory::kEeprom32Page);
      case CardType::kFlash264:
        return memory::PagedWrite(p, static_cast<int>(address / kFlashPageSize),
                                  static_cast<int>(address % kFlashPageSize), Count(data.size()),
                                  data.data(), memory::PageWrite::kDirect);
      default: return memory::Write(p, at, Count(data.size()), data.data());
    }
  });
}

int LibraryCardAccess::ReadProtection(std::uint16_t address, std::span<std::uint8_t> flags) {
  return OnPort(handle_, [&](serial::Port& p) {
    return memory::ReadProtection(p, address, Count(flags.size()), flags.data());
  });
}

int LibraryCardAccess::Protect(std::uint16_t address, std::span<const std::uint8_t> data) {
  // The call takes a buffer it may change; the caller's bytes stay as they are.
  std::uint8_t copy[256];
  // Checked before the copy, which would otherwise run past the array, and before the lock is
  // taken: 256 bytes still pass, 257 return kErrParam with nothing sent.
  if (data.size() > sizeof copy) return kErrParam;
  std::copy(data.begin(), data.end(), copy);
  return OnPort(handle_, [&](serial::Port& p) {
    return memory::WriteProtection(p, address, Count(data.size()), copy);
  });
}

int LibraryCardAccess::PresentCode(CardType type, CodeRef code,
                                   std::span<const std::uint8_t> bytes) {
  return OnPort(handle_, [&](serial::Port& p) {
    // The type and code number are resolved to the library's facts for that code, so type 102 with
    // code 1 selects the first zone's erase code.
    return cards::PresentCode(p, CodeFactsOf(type, code), bytes);
  });
}

int LibraryCardAccess::ChangeCode(CardType type, CodeRef code,
                                  std::span<const std::uint8_t> bytes) {
  return OnPort(handle_, [&](serial::Port& p) {
    return cards::ChangeCode(p, CodeFactsOf(type, code), bytes);
  });
}

int LibraryCardAccess::AttemptsLeft(CardType type, CodeRef code) {
  return OnPort(handle_,
                [&](serial::Port& p) { return cards::ReadAttempts(p, CodeFactsOf(type, code)); });
}

int LibraryCardAccess::Erase102(std::uint16_t address, std::uint16_t length) {
  return OnPort(handle_, [&](serial::Port& p) { return cards::Erase102(p, address, length); });
}

int LibraryCardAccess::Fuse(CardType type) {
  // Both types let through have family facts, so the pointer dereferenced below is not null. A
  // type added here needs a case in FamilyFactsOf too. The 4406 is turned away because its fuse is
  // blown together with setting a value, in Personalise4406.
  if (type != CardType::k102 && type != CardType::k1604) return kErrParam;
  return OnPort(handle_, [&](serial::Port& p) { return cards::BlowFuse(p, *FamilyFactsOf(type)); });
}

int LibraryCardAccess::Value4406() {
  const int r = OnPort(handle_, [&](serial::Port& p) { return cards::counter4406::ReadValue(p); });
  // Failure codes and negated status bytes lie in -255 to -1. A value of 37448 arrives as -28088,
  // falls outside that range and is turned back into 37448 below. The two cannot be confused: -255
  // as a 16-bit pattern is 65281, far above the largest card value.
  if (r >= -255 && r <= -1) return r;
  return static_cast<std::uint16_t>(r);  // values from 32768 up come as their 16-bit pattern
}

int LibraryCardAccess::Deduct4406(std::uint16_t amount) {
  return OnPort(handle_,
                [&](serial::Port& p) { return cards::counter4406::DeductFromCard(p, amount); });
}

int LibraryCardAccess::Personalise4406(std::uint16_t value) {
  return OnPort(handle_, [&](serial::Port& p) { return cards::counter4406::BlowFuse(p, value); });
}

}  // namespace zelmar::pcsc
