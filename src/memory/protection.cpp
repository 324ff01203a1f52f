// Protection flags: read, set, read with the data, and write with protection.
#include "src/memory/protection.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "src/link/commands.h"
#include "src/memory/memory.h"

namespace zelmar::memory {
namespace {

constexpr int kProtectedArea = 32;  // card bytes 0 to 31 carry flags

// The reader sends the flags whatever the call made of the data before them; taken off the
// line, the next call finds the reader waiting for its request and not for an answer to the
// flags' ready byte. Their outcome changes nothing: the call has failed already.
void TakeTheFlagsOffTheLine(serial::Port& port) {
  std::uint8_t scratch[link::kMaxData];
  static_cast<void>(link::LinkReceive(port, scratch));
}

}  // namespace

Result ReadProtection(serial::Port& port, int address, int count, std::uint8_t* flags) {
  if (address < 0 || count < 0 || flags == nullptr) return kErrParam;
  if (address + count > kProtectedArea) return kErrParam;
  // The reader is asked for the flags from byte 0 up to the run's end.
  const int asked = address + count;
  const auto frame = link::CommandFrame(link::command::kReadProtection)
                         .Address(address)
                         .Byte(static_cast<std::uint8_t>(asked));
  std::uint8_t reply[link::kMaxData];
  const Result r = link::LinkTransact(port, frame.data(), reply);
  if (r < 0) return r;
  if (r != asked) return kErrLength;
  std::memcpy(flags, reply + address, static_cast<std::size_t>(count));
  return 0;
}

Result ReadWithProtection(serial::Port& port, int address, int count, std::uint8_t* buffer) {
  // A count byte of 0 would ask the reader for 256 bytes and their flags.
  if (count == 0 || buffer == nullptr) return kErrParam;
  // Only the low 8 bits of the address travel; the high byte is 0.
  const auto frame = link::CommandFrame(link::command::kReadProtection)
                         .Address(address & 0xFF)
                         .Byte(static_cast<std::uint8_t>(count));
  if (const Result r = link::LinkSend(port, frame.data()); r < 0) return r;
  bool refused = false;  // a reply that came whole and was longer than asked
  // Data, then flags right behind them; each bounded to the count asked for, so both fit
  // in the caller's 2 × count bytes. Each must carry exactly count bytes: a short one would
  // shift the flags and leave earlier bytes of the buffer standing as flags.
  const Result data = ReceiveBounded(port, buffer, count, &refused);
  if (refused || (data >= 0 && data != count)) {
    TakeTheFlagsOffTheLine(port);
    return kErrLength;
  }
  if (data < 0) return data;
  std::uint8_t* const flags = buffer + count;
  const Result flagCount = ReceiveBounded(port, flags, count, &refused);
  if (flagCount < 0) return flagCount;
  if (flagCount != count) return kErrLength;
  for (int i = 0; i < count; ++i) flags[i] = static_cast<std::uint8_t>(flags[i] + 0x30);
  return 0;
}

Result WriteProtection(serial::Port& port, int address, int count, std::uint8_t* buffer) {
  if (address < 0 || count <= 0 || buffer == nullptr) return kErrParam;
  if (address + count > kProtectedArea) return kErrParam;
  const auto frame = WriteFrame(link::command::kWriteProtection, address, buffer, count);
  // The reply's data go back over the caller's bytes, at most count of them, also when the
  // reader refused; bytes the reply does not cover stay as they were.
  std::uint8_t reply[link::kMaxData];
  std::memcpy(reply, buffer, static_cast<std::size_t>(count));
  const Result r = link::LinkTransact(port, frame.data(), reply);
  // Fewer flags than bytes would leave the caller's own bytes standing as flags.
  if (r > 0 && r < count) return kErrLength;
  std::memcpy(buffer, reply, static_cast<std::size_t>(count));
  return r > 0 ? Result{0} : kFail;
}

Result WriteWithProtection(serial::Port& port, int address, int count, std::uint8_t* buffer) {
  if (count <= 0 || buffer == nullptr || RunsPastAddressSpace(address, count)) return kErrParam;
  const std::unique_ptr<std::uint8_t[]> collected(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count)]);
  if (!collected) return kFail;

  std::uint8_t reply[link::kMaxData];
  const Result sent = ForEachChunk(count, kMaxWriteChunk, [&](int done, int n) -> Result {
    const auto frame =
        WriteFrame(link::command::kWriteWithProtection, address + done, buffer + done, n);
    if (const Result r = link::LinkSend(port, frame.data()); r < 0) return r;
    if (const Result r = link::LinkReceive(port, reply); r < 0) return r;
    const Result report = link::LinkReceive(port, reply);
    if (report < 0) return report;
    // A report beyond its chunk is not this chunk's: ignored. A shorter one would leave the
    // caller's own bytes standing where the reports should be.
    if (report < n) return kErrLength;
    std::memcpy(collected.get() + done, reply, static_cast<std::size_t>(n));
    return 0;
  });
  if (sent < 0) return sent;
  // What the reader reported replaces the caller's data; nothing is compared.
  std::memcpy(buffer, collected.get(), static_cast<std::size_t>(count));
  return 0;
}

}  // namespace zelmar::memory
