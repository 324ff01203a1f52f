// The pcsc-lite reader driver's entry points (IFD handler API v3). One pcscd serves several
// readers at once: each has its own slot and lock, the table of slots a lock of its own.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pcsc/atr.h"
#include "pcsc/card_access_library.h"
#include "pcsc/device_name.h"
#include "pcsc/slot.h"

extern "C" {
#include <PCSC/debuglog.h>
#include <PCSC/ifdhandler.h>
#include <PCSC/reader.h>
}

// pcscd's own logger; absent when the driver is loaded by something else.
extern "C" void log_msg(const int priority, const char* fmt, ...) __attribute__((weak));

namespace zelmar::pcsc {
namespace {

// The readers, by the upper half of the Lun (pcscd numbers the slots in the lower half).
std::mutex gTableMutex;
// Guarded by gTableMutex. The pointers are shared so that a call already running keeps its slot
// alive after the entry is erased.
std::map<DWORD, std::shared_ptr<Slot>> gSlots;

// The clock that each Slot uses to space out its attempts to open the port. A steady clock keeps
// that interval right when the system time is changed.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Never a code or key: only names, lengths and outcomes.
void LogError(const std::string& text) {
  // A weak symbol that nobody defines has a null address, so it must be tested before the call.
  if (log_msg != nullptr) {
    // The text goes in as an argument, not as the format: a refused DEVICENAME is logged as given
    // and may hold a percent sign.
    log_msg(PCSC_LOG_ERROR, "zelmar: %s", text.c_str());
  } else {
    std::fprintf(stderr, "zelmar: %s\n", text.c_str());
  }
}

// Null for an unknown reader: Lun 0x00020000 looks up key 2. The table lock is released on return,
// so a slow command on one reader does not hold up lookups for the others.
std::shared_ptr<Slot> Find(DWORD lun) {
  const std::lock_guard lock(gTableMutex);
  const auto it = gSlots.find(lun >> 16);
  return it == gSlots.end() ? nullptr : it->second;
}

RESPONSECODE Create(DWORD lun, const char* name) {
  std::string why;
  // A null name is treated as an empty one, which the port check refuses with a reason.
  const auto config = ParseDeviceName(name != nullptr ? name : "", why);
  if (!config) {
    LogError(std::string("DEVICENAME '") + (name != nullptr ? name : "") + "' refused: " + why);
    return IFD_COMMUNICATION_ERROR;
  }
  // The constructor already tries to open the port, so the slot is built before the table lock is
  // taken. A port that fails to open does not fail the channel: the slot stays registered and
  // later presence checks or power-ups try again.
  auto slot = std::make_shared<Slot>(*config, std::make_unique<LibraryCardAccess>(), SteadyMs);
  const std::lock_guard lock(gTableMutex);
  gSlots[lun >> 16] = std::move(slot);
  return IFD_SUCCESS;
}

RESPONSECODE OutcomeCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kResponse: return IFD_SUCCESS;
    case Outcome::kTimeout: return IFD_RESPONSE_TIMEOUT;
    case Outcome::kNoCard: return IFD_ICC_NOT_PRESENT;
    case Outcome::kBufferTooSmall: return IFD_ERROR_INSUFFICIENT_BUFFER;
    case Outcome::kUnsupported: return IFD_NOT_SUPPORTED;
    case Outcome::kCommunicationError: break;
  }
  // Shared by kCommunicationError and by a value that has no case above.
  return IFD_COMMUNICATION_ERROR;
}

// Runs the body of an entry point and turns an exception, such as a failed allocation, into an
// error code, since none may unwind into the C caller.
template <class F>
RESPONSECODE Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

}  // namespace
}  // namespace zelmar::pcsc

using zelmar::pcsc::Find;
using zelmar::pcsc::Guarded;

// pcscd finds these by name.
#pragma GCC visibility push(default)
extern "C" {

RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  return Guarded([&] { return zelmar::pcsc::Create(Lun, DeviceName); });
}

// Without a DEVICENAME there is nothing to open: the port must be named.
RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  zelmar::pcsc::LogError("reader " + std::to_string(Lun) + " (channel " + std::to_string(Channel) +
                         ") has no DEVICENAME: name the port in its reader.conf.d file");
  return IFD_COMMUNICATION_ERROR;
}

RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  return Guarded([&] {
    std::shared_ptr<zelmar::pcsc::Slot> slot;
    {
      // Only the removal happens under the table lock; PowerDown below may have to wait for a
      // command in progress on this slot. Once the entry is gone, new calls no longer find the
      // reader.
      const std::lock_guard lock(zelmar::pcsc::gTableMutex);
      const auto it = zelmar::pcsc::gSlots.find(Lun >> 16);
      // Closing a reader that is not in the table counts as done, so a repeated close succeeds.
      if (it == zelmar::pcsc::gSlots.end()) return IFD_SUCCESS;
      slot = std::move(it->second);
      zelmar::pcsc::gSlots.erase(it);
    }
    // Power-down comes first because Slot::PowerDown reaches the card only while the port is open.
    slot->PowerDown();
    slot->Close();
    return IFD_SUCCESS;
  });
}

RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  return Guarded([&]() -> RESPONSECODE {
    if (Length == nullptr || Value == nullptr) return IFD_ERROR_TAG;
    // Answers a one-byte capability. *Length holds the room on entry and the length written on
    // success; when the room is too small it stays unchanged.
    const auto one = [&](UCHAR v) -> RESPONSECODE {
      if (*Length < 1) return IFD_ERROR_INSUFFICIENT_BUFFER;
      *Length = 1;
      Value[0] = v;
      return IFD_SUCCESS;
    };
    switch (Tag) {
      case TAG_IFD_ATR:
      case SCARD_ATTR_ATR_STRING: {
        const auto slot = Find(Lun);
        if (!slot) return IFD_COMMUNICATION_ERROR;
        // Empty while the card is not powered; the call then succeeds with a length of 0.
        const std::vector<std::uint8_t> atr = slot->Atr();
        if (*Length < atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
        std::memcpy(Value, atr.data(), atr.size());
        *Length = static_cast<DWORD>(atr.size());
        return IFD_SUCCESS;
      }
      case TAG_IFD_SIMULTANEOUS_ACCESS: return one(32);
      // Calls for different readers may overlap, since each slot has its own lock.
      case TAG_IFD_THREAD_SAFE: return one(1);
      case TAG_IFD_SLOTS_NUMBER: return one(1);
      // Calls within one reader are to come one at a time; the slot's lock would serialize them
      // anyway.
      case TAG_IFD_SLOT_THREAD_SAFE: return one(0);
      default: return IFD_ERROR_TAG;
    }
  });
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_NOT_SUPPORTED; }

// The card speaks no transmission protocol: the driver carries each command itself, so either
// protocol an application asks for serves.
RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  // Only checks that the reader exists; the chosen protocol is not stored and the remaining
  // parameters are ignored.
  if (!Find(Lun)) return IFD_COMMUNICATION_ERROR;
  return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1
             ? IFD_SUCCESS
             : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  return Guarded([&]() -> RESPONSECODE {
    const auto slot = Find(Lun);
    if (AtrLength == nullptr) return IFD_COMMUNICATION_ERROR;
    // The room is saved before the length is zeroed, so every failure after this point reports an
    // ATR length of 0.
    const DWORD room = *AtrLength;
    *AtrLength = 0;
    if (!slot) return IFD_COMMUNICATION_ERROR;
    if (Action == IFD_POWER_DOWN) {
      slot->PowerDown();
      return IFD_SUCCESS;
    }
    // A reset takes the same path as a power-up.
    if (Action != IFD_POWER_UP && Action != IFD_RESET) return IFD_NOT_SUPPORTED;
    std::vector<std::uint8_t> atr;
    bool timedOut = false;
    if (!slot->PowerUp(atr, timedOut))
      return timedOut ? IFD_RESPONSE_TIMEOUT : IFD_ERROR_POWER_ACTION;
    // The card is already powered here and stays so; its ATR can still be fetched through
    // IFDHGetCapabilities.
    if (Atr == nullptr || room < atr.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(Atr, atr.data(), atr.size());
    *AtrLength = static_cast<DWORD>(atr.size());
    return IFD_SUCCESS;
  });
}

RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                               PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
  return Guarded([&]() -> RESPONSECODE {
    if (RxLength == nullptr) return IFD_COMMUNICATION_ERROR;
    // Same order as in IFDHPowerICC: keep the room, then report 0 bytes unless a response arrives.
    const DWORD room = *RxLength;
    *RxLength = 0;
    const auto slot = Find(Lun);
    if (!slot || TxBuffer == nullptr || RxBuffer == nullptr) return IFD_COMMUNICATION_ERROR;
    // The caller's protocol header is echoed back unchanged, because the protocol makes no
    // difference to the exchange.
    if (RecvPci != nullptr) *RecvPci = SendPci;
    const zelmar::pcsc::Answer answer = slot->Transmit({TxBuffer, TxLength}, {RxBuffer, room});
    if (answer.outcome == zelmar::pcsc::Outcome::kResponse)
      *RxLength = static_cast<DWORD>(answer.length);
    return zelmar::pcsc::OutcomeCode(answer.outcome);
  });
}

RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                         PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
  return Guarded([&]() -> RESPONSECODE {
    if (pdwBytesReturned == nullptr) return IFD_COMMUNICATION_ERROR;
    *pdwBytesReturned = 0;
    const auto slot = Find(Lun);
    if (!slot) return IFD_COMMUNICATION_ERROR;
    // Unlike in IFDHTransmitToICC, a null buffer is accepted here and becomes an empty span
    // whatever length came with it, so a control code may go without input or output.
    const std::span<const std::uint8_t> input =
        TxBuffer != nullptr ? std::span<const std::uint8_t>(TxBuffer, TxLength)
                            : std::span<const std::uint8_t>();
    const std::span<std::uint8_t> output = RxBuffer != nullptr
                                               ? std::span<std::uint8_t>(RxBuffer, RxLength)
                                               : std::span<std::uint8_t>();
    const zelmar::pcsc::Answer answer = slot->Control(dwControlCode, input, output);
    if (answer.outcome == zelmar::pcsc::Outcome::kResponse)
      *pdwBytesReturned = static_cast<DWORD>(answer.length);
    return zelmar::pcsc::OutcomeCode(answer.outcome);
  });
}

// Never an error: pcscd drops a reader whose presence check fails.
RESPONSECODE IFDHICCPresence(DWORD Lun) {
  // Guarded is not used here because it would turn an exception into a communication error.
  try {
    const auto slot = Find(Lun);
    return slot && slot->Present() ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
  } catch (...) {
    return IFD_ICC_NOT_PRESENT;
  }
}

}  // extern "C"
#pragma GCC visibility pop
