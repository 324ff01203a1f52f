// Card memory by flat address: reads in chunks of 256 bytes, writes in chunks of 250 bytes
// verified against what the reader reports back, and the 4-byte value forms.
#include "src/memory/memory.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "src/clear_secret.h"
#include "src/link/commands.h"
#include "src/memory/hex.h"

namespace zelmar::memory {
namespace {

// The link stores data only when a response arrives intact; `reply` holds the caller's own
// bytes before the exchange, so copying it back after a failure changes nothing else.
Result Bounded(Result result, std::uint8_t* reply, std::uint8_t* dst, int asked, bool* refused) {
  if (result < 0) {
    std::memcpy(dst, reply, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
    return result;
  }
  if (result > asked) {
    if (refused != nullptr) *refused = true;
    return kErrLength;
  }
  std::memcpy(dst, reply, static_cast<std::size_t>(result));
  return result;
}

std::uint8_t Byte(unsigned value, int index) {
  return static_cast<std::uint8_t>((value >> (8 * index)) & 0xFFu);
}

}  // namespace

Result WriteValue(serial::Port& port, int address, std::uint32_t value) {
  // Least significant byte first, whatever the host's byte order.
  const std::uint8_t bytes[4] = {Byte(value, 0), Byte(value, 1), Byte(value, 2), Byte(value, 3)};
  return Write(port, address, 4, bytes);
}

Result ReadValue(serial::Port& port, int address, void* value) {
  if (value == nullptr || RunsPastAddressSpace(address, 4)) return kErrParam;
  // Received aside first: a short reply must leave the variable as it was, not part-changed.
  std::uint8_t bytes[4];
  std::memcpy(bytes, value, sizeof bytes);
  const Result r = TransactBounded(port, link::ReadFrame(address, 4), bytes, 4);
  if (r >= 0 && r < 4) return kErrLength;
  std::memcpy(value, bytes, sizeof bytes);
  return r < 0 ? r : Result{0};
}

Result TransactBounded(serial::Port& port, const link::CommandFrame& frame, std::uint8_t* dst,
                       int asked) {
  std::uint8_t reply[link::kMaxData];
  std::memcpy(reply, dst, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
  return Bounded(link::LinkTransact(port, frame.data(), reply), reply, dst, asked, nullptr);
}

Result ReceiveBounded(serial::Port& port, std::uint8_t* dst, int asked, bool* refused) {
  std::uint8_t reply[link::kMaxData];
  std::memcpy(reply, dst, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
  return Bounded(link::LinkReceive(port, reply), reply, dst, asked, refused);
}

void CopySink(void* target, int position, const std::uint8_t* data, int count) {
  std::memcpy(static_cast<std::uint8_t*>(target) + position, data, static_cast<std::size_t>(count));
}

void HexSink(void* target, int position, const std::uint8_t* data, int count) {
  hex::BytesToHex(data, count, static_cast<char*>(target) + 2 * position);
}

Result Read(serial::Port& port, int address, int count, ChunkSink sink, void* target) {
  if (count <= 0 || target == nullptr || RunsPastAddressSpace(address, count)) return kErrParam;
  std::uint8_t reply[link::kMaxData];
  return ForEachChunk(count, kMaxReadChunk, [&](int done, int n) -> Result {
    const Result r = link::LinkTransact(port, link::ReadFrame(address + done, n).data(), reply);
    if (r < 0) return r;
    // More than asked would run past the caller's buffer; fewer would leave a gap the next
    // chunk cannot fill. Either way the buffer holds only the chunks before this one.
    if (r != n) return kErrLength;
    sink(target, done, reply, n);
    return 0;
  });
}

Result Write(serial::Port& port, int address, int count, const std::uint8_t* buffer,
             link::Secrecy secrecy) {
  if (count <= 0 || buffer == nullptr || RunsPastAddressSpace(address, count)) return kErrParam;
  const std::unique_ptr<std::uint8_t[]> readBack(new (std::nothrow)
                                                     std::uint8_t[static_cast<std::size_t>(count)]);
  if (!readBack) return kFail;
  // A code change is a write, and the reader reports the new code back.
  const ClearedAtExit readBackCleared(readBack.get(), static_cast<std::size_t>(count));

  int collected = 0;
  bool reportedShort = false;
  ClearedOnReturn<link::kMaxData> replyScratch;
  std::uint8_t* const reply = replyScratch.bytes;
  const Result sent = ForEachChunk(count, kMaxWriteChunk, [&](int done, int n) -> Result {
    const Result r = link::LinkTransact(
        port, WriteFrame(link::command::kWriteMemory, address + done, buffer + done, n).data(),
        reply, secrecy);
    if (r < 0) return r;
    // A byte not reported back is not verified, so it counts as a difference; bytes reported
    // beyond the chunk are not this chunk's and are ignored. Later chunks still go out.
    if (r < n) reportedShort = true;
    const int take = std::min(static_cast<int>(r), n);
    std::memcpy(readBack.get() + collected, reply, static_cast<std::size_t>(take));
    collected += take;
    return 0;
  });
  if (sent < 0) return sent;
  // Once, after every chunk went out.
  if (reportedShort ||
      std::memcmp(readBack.get(), buffer, static_cast<std::size_t>(collected)) != 0) {
    return kErrWrite;
  }
  return 0;
}

Result Erase(serial::Port& port, int address, int count) {
  if (count > kEraseBytes) return kErrParam;
  std::uint8_t fill[kEraseBytes];
  std::memset(fill, 0xFF, sizeof fill);
  return Write(port, address, count, fill);
}

Result WriteHex(serial::Port& port, int address, int count, char* text) {
  return hex::FromHex<kHexBufferBytes>(text, count, [&](const std::uint8_t* bytes, int n) {
    return Write(port, address, n, bytes);
  });
}

}  // namespace zelmar::memory
