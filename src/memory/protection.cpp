// Protection flags: read, set, read with the data, and write with protection.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "memory.h"
#include "src/link/boundary.h"
#include "src/link/commands.h"

namespace zelmar::memory {
namespace {

constexpr int kProtectedArea = 32;  // card bytes 0 to 31 carry flags

Result ReadProtection(serial::Handle handle, int address, int count, std::uint8_t* flags) {
  if (address < 0 || count < 0 || flags == nullptr) return link::kErrParam;
  if (address + count > kProtectedArea) return link::kErrParam;
  // The reader is asked for the flags from byte 0 up to the run's end.
  const int asked = address + count;
  std::uint8_t frame[5] = {5, command::kReadProtection, 0, 0, static_cast<std::uint8_t>(asked)};
  PutAddress(frame + 2, address, 0);
  std::uint8_t reply[link::kMaxData];
  const Result r = link::LinkTransact(handle, frame, reply);
  if (r < 0) return r;
  if (r != asked) return link::kErrLength;
  std::memcpy(flags, reply + address, static_cast<std::size_t>(count));
  return 0;
}

Result ReadWithProtection(serial::Handle handle, int address, int count, std::uint8_t* buffer) {
  // A count byte of 0 would ask the reader for 256 bytes and their flags.
  if (count == 0 || buffer == nullptr) return link::kErrParam;
  const std::uint8_t frame[5] = {5, command::kReadProtection, static_cast<std::uint8_t>(address), 0,
                                 static_cast<std::uint8_t>(count)};
  if (const Result r = link::LinkSend(handle, frame); r < 0) return r;
  // Data, then flags right behind them; each bounded to the count asked for, so both fit
  // in the caller's 2 × count bytes.
  const Result data = ReceiveBounded(handle, buffer, count, OnFailure::kKeepData);
  if (data < 0) return data;
  std::uint8_t* const flags = buffer + data;
  if (const Result r = ReceiveBounded(handle, flags, count, OnFailure::kKeepData); r < 0) return r;
  for (int i = 0; i < count; ++i) flags[i] = static_cast<std::uint8_t>(flags[i] + 0x30);
  return 0;
}

Result WriteProtection(serial::Handle handle, int address, int count, std::uint8_t* buffer) {
  if (address < 0 || count <= 0 || buffer == nullptr) return link::kErrParam;
  if (address + count > kProtectedArea) return link::kErrParam;
  std::uint8_t frame[4 + kProtectedArea];
  frame[0] = static_cast<std::uint8_t>(count + 4);
  frame[1] = command::kWriteProtection;
  PutAddress(frame + 2, address, 0);
  std::memcpy(frame + 4, buffer, static_cast<std::size_t>(count));
  // The reply's data go back over the caller's bytes, at most count of them, also when the
  // reader refused; bytes the reply does not cover stay as they were.
  std::uint8_t reply[link::kMaxData];
  std::memcpy(reply, buffer, static_cast<std::size_t>(count));
  const Result r = link::LinkTransact(handle, frame, reply);
  std::memcpy(buffer, reply, static_cast<std::size_t>(count));
  return r > 0 ? Result{0} : link::kFail;
}

Result WriteWithProtection(serial::Handle handle, int address, int count, std::uint8_t* buffer) {
  if (count <= 0 || buffer == nullptr) return link::kErrParam;
  const std::unique_ptr<std::uint8_t[]> collected(
      new (std::nothrow) std::uint8_t[static_cast<std::size_t>(count)]);
  if (!collected) return link::kFail;

  int sent = 0;
  int kept = 0;
  std::uint8_t frame[4 + kMaxWriteChunk];
  std::uint8_t reply[link::kMaxData];
  while (sent < count) {
    const int n = std::min(count - sent, kMaxWriteChunk);
    frame[0] = static_cast<std::uint8_t>(n + 4);
    frame[1] = command::kWriteWithProtection;
    PutAddress(frame + 2, address, sent);
    std::memcpy(frame + 4, buffer + sent, static_cast<std::size_t>(n));
    sent += n;
    if (const Result r = link::LinkSend(handle, frame); r < 0) return r;
    if (const Result r = link::LinkReceive(handle, reply); r < 0) return r;
    const Result report = link::LinkReceive(handle, reply);
    if (report < 0) return report;
    // A report beyond its chunk is not this chunk's: ignored.
    const int take = std::min(static_cast<int>(report), n);
    std::memcpy(collected.get() + kept, reply, static_cast<std::size_t>(take));
    kept += take;
  }
  // What the reader reported replaces the caller's data; nothing is compared.
  std::memcpy(buffer, collected.get(), static_cast<std::size_t>(kept));
  return 0;
}

}  // namespace
}  // namespace zelmar::memory

using zelmar::Guarded;
using zelmar::Low16;
using zelmar::Low8;
namespace memory = zelmar::memory;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadProtection(ReaderHandle handle, int address, int count,
                                                     unsigned char* flags) {
  return Guarded(
      [&] { return memory::ReadProtection(handle, Low16(address), Low16(count), flags); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ReadWithProtection(ReaderHandle handle, int address,
                                                         int count, unsigned char* buffer) {
  return Guarded(
      [&] { return memory::ReadWithProtection(handle, Low8(address), Low8(count), buffer); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteProtection(ReaderHandle handle, int address, int count,
                                                      unsigned char* buffer) {
  return Guarded(
      [&] { return memory::WriteProtection(handle, Low16(address), Low16(count), buffer); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_WriteWithProtection(ReaderHandle handle, int address,
                                                          int count, unsigned char* buffer) {
  return Guarded(
      [&] { return memory::WriteWithProtection(handle, Low16(address), Low16(count), buffer); });
}
