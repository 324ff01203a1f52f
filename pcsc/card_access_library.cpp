// The driver's card access through the library's calls. Switching to other calls of the
// library is a change of this file alone.
#include "pcsc/card_access_library.h"

#include <algorithm>

#include "src/link/link.h"
#include "src/serial/ports.h"
#include "zelmar32.h"

namespace zelmar::pcsc {
namespace {

using Bytes = const unsigned char*;
int Count(std::size_t size) { return static_cast<int>(size); }

}  // namespace

LibraryCardAccess::~LibraryCardAccess() { Close(); }

bool LibraryCardAccess::Open(const std::string& port) {
  Close();
  handle_ = IC_InitCommDevice(port.c_str());
  return handle_ >= 0;
}

void LibraryCardAccess::Close() {
  if (handle_ >= 0) IC_ExitComm(handle_);
  handle_ = -1;
}

int LibraryCardAccess::Presence(std::uint32_t answerLimitMs) {
  // A call of its own on the handle, as the library's calls are: it takes its turn whole.
  const serial::Call call = serial::BeginCall(handle_);
  return link::QuickStatusPoll(call.port(), answerLimitMs);
}

int LibraryCardAccess::SelectType(CardType type) {
  return IC_InitType(handle_, static_cast<int>(type));
}

int LibraryCardAccess::PowerDown() { return IC_Down(handle_); }

int LibraryCardAccess::Read(CardType type, std::uint32_t address, std::span<std::uint8_t> out) {
  if (type == CardType::kFlash264) {
    return IC_DirectRead(handle_, static_cast<int>(address / kFlashPageSize),
                         static_cast<int>(address % kFlashPageSize), Count(out.size()), out.data());
  }
  return IC_Read(handle_, static_cast<int>(address), Count(out.size()), out.data());
}

int LibraryCardAccess::Write(CardType type, std::uint32_t address,
                             std::span<const std::uint8_t> data) {
  const int at = static_cast<int>(address);
  switch (type) {
    case CardType::kEeprom8: return IC_Write24(handle_, at, Count(data.size()), data.data());
    case CardType::kEeprom32: return IC_Write64(handle_, at, Count(data.size()), data.data());
    case CardType::kFlash264:
      return IC_DirectWrite(handle_, static_cast<int>(address / kFlashPageSize),
                            static_cast<int>(address % kFlashPageSize), Count(data.size()),
                            data.data());
    default: return IC_Write(handle_, at, Count(data.size()), data.data());
  }
}

int LibraryCardAccess::ReadProtection(std::uint16_t address, std::span<std::uint8_t> flags) {
  return IC_ReadProtection(handle_, address, Count(flags.size()), flags.data());
}

int LibraryCardAccess::Protect(std::uint16_t address, std::span<const std::uint8_t> data) {
  // The call takes a buffer it may change; the caller's bytes stay as they are.
  unsigned char copy[256];
  if (data.size() > sizeof copy) return IC_ERR_PARAM;
  std::copy(data.begin(), data.end(), copy);
  return IC_WriteProtection(handle_, address, Count(data.size()), copy);
}

int LibraryCardAccess::PresentCode(CardType type, CodeRef code,
                                   std::span<const std::uint8_t> bytes) {
  const Bytes b = bytes.data();
  switch (type) {
    case CardType::kSle4442: return IC_CheckPass_SLE4442(handle_, b);
    case CardType::kSle4428: return IC_CheckPass_SLE4428(handle_, b);
    case CardType::k102:
      return code == 0 ? IC_CheckPass_102(handle_, b) : IC_CheckAZPass_102(handle_, code, b);
    case CardType::k1604: return IC_CheckPass_1604(handle_, code, b);
    case CardType::k4406: return IC_CheckPass_4406(handle_, b);
    default: return IC_ERR_PARAM;
  }
}

int LibraryCardAccess::ChangeCode(CardType type, CodeRef code,
                                  std::span<const std::uint8_t> bytes) {
  const Bytes b = bytes.data();
  switch (type) {
    case CardType::kSle4442: return IC_ChangePass_SLE4442(handle_, b);
    case CardType::kSle4428: return IC_ChangePass_SLE4428(handle_, b);
    case CardType::k102:
      return code == 0 ? IC_ChangePass_102(handle_, b) : IC_ChangeAZPass_102(handle_, code, b);
    case CardType::k1604: return IC_ChangePass_1604(handle_, code, b);
    default: return IC_ERR_PARAM;
  }
}

int LibraryCardAccess::AttemptsLeft(CardType type, CodeRef code) {
  switch (type) {
    case CardType::kSle4442: return IC_ReadCount_SLE4442(handle_);
    case CardType::kSle4428: return IC_ReadCount_SLE4428(handle_);
    case CardType::k102: return code == 0 ? IC_ReadCount_102(handle_) : IC_ERR_PARAM;
    case CardType::k1604: return IC_ReadCount_1604(handle_, code);
    default: return IC_ERR_PARAM;
  }
}

int LibraryCardAccess::Erase102(std::uint16_t address, std::uint16_t length) {
  return IC_Erase_102(handle_, address, length);
}

int LibraryCardAccess::Fuse(CardType type) {
  if (type == CardType::k102) return IC_Fuse_102(handle_);
  if (type == CardType::k1604) return IC_Fuse_1604(handle_);
  return IC_ERR_PARAM;
}

int LibraryCardAccess::Value4406() {
  const IcResult r = IC_RValue(handle_);
  if (r >= -255 && r <= -1) return r;
  return static_cast<std::uint16_t>(r);  // values from 32768 up come as their 16-bit pattern
}

int LibraryCardAccess::Deduct4406(std::uint16_t amount) { return IC_DEValue(handle_, amount); }

int LibraryCardAccess::Personalise4406(std::uint16_t value) { return IC_Fuse_4406(handle_, value); }

}  // namespace zelmar::pcsc
