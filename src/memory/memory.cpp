// Card memory by flat address: reads in chunks of 256 bytes, writes in chunks of 250 bytes
// verified against what the reader reports back, and the 4-byte value forms.
#include "memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "src/link/boundary.h"
#include "src/link/commands.h"

namespace zelmar::memory {
namespace {

// Turns a link result into the caller's result. A result of 0 or more is the number of data bytes
// in reply, and exactly that many are copied. With asked = 4, a result of 6 gives kErrLength and
// leaves dst untouched.
Result Finish(Result result, const std::uint8_t* reply, std::uint8_t* dst, int asked,
              OnFailure onFailure) {
  if (result < 0) {
    // The link stored data only if a response arrived intact; otherwise reply still holds
    // the caller's own bytes and copying them back changes nothing.
    if (onFailure == OnFailure::kKeepData) {
      // The smaller of the two sizes keeps the copy inside both buffers: dst is only good for
      // asked bytes, reply for kMaxData.
      std::memcpy(dst, reply, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
    }
    return result;
  }
  if (result > asked) return link::kErrLength;
  std::memcpy(dst, reply, static_cast<std::size_t>(result));
  return result;
}

void CopySink(void* target, int position, const std::uint8_t* data, int count) {
  std::memcpy(static_cast<std::uint8_t*>(target) + position, data,
              static_cast<std::size_t>(count));
}

std::uint8_t Byte(unsigned value, int index) {
  return static_cast<std::uint8_t>((value >> (8 * index)) & 0xFFu);
}

// 0x12345678 goes out as 78 56 34 12, the order in which ReadValue finds the bytes again on a
// little-endian host.
Result WriteValue(serial::Handle handle, int address, std::uint32_t value) {
  // Least significant byte first, whatever the host's byte order.
  const std::uint8_t bytes[4] = {Byte(value, 0), Byte(value, 1), Byte(value, 2), Byte(value, 3)};
  return Write(handle, address, 4, bytes);
}

// The reply goes straight into the caller's variable in the order it arrives, without conversion,
// so one function serves both int and float. A refused read may still change *value, since
// kKeepData passes on data that came with the failure.
Result ReadValue(serial::Handle handle, int address, void* value) {
  if (value == nullptr) return link::kErrParam;
  std::uint8_t frame[5] = {5, command::kReadMemory, 0, 0, 4};
  PutAddress(frame + 2, address, 0);
  const Result r =
      TransactBounded(handle, frame, static_cast<std::uint8_t*>(value), 4, OnFailure::kKeepData);
  // Drops the byte count, so that callers see 0 or a negative error.
  return r < 0 ? r : Result{0};
}

}  // namespace

// Receives into a scratch buffer of kMaxData bytes because the reader decides how long its reply
// is; Finish applies the caller's limit afterwards.
Result TransactBounded(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* dst,
                       int asked, OnFailure onFailure) {
  std::uint8_t reply[link::kMaxData];
  if (onFailure == OnFailure::kKeepData) {
    // Seeds the scratch with the caller's own bytes. Without this, a failure that brought no data
    // would make Finish copy uninitialised bytes to dst. It also means that dst must be readable,
    // not just writable, under kKeepData.
    std::memcpy(reply, dst, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
  }
  return Finish(link::LinkTransact(handle, frame, reply), reply, dst, asked, onFailure);
}

Result ReceiveBounded(serial::Handle handle, std::uint8_t* dst, int asked, OnFailure onFailure) {
  std::uint8_t reply[link::kMaxData];
  if (onFailure == OnFailure::kKeepData) {
    std::memcpy(reply, dst, static_cast<std::size_t>(std::min(asked, link::kMaxData)));
  }
  return Finish(link::LinkReceive(handle, reply), reply, dst, asked, onFailure);
}

// Keeps two positions: requested drives the card address, stored the place in the target. For 600
// bytes the chunks are 256, 256 and 88, at address offsets 0, 256 and 512. If the second reply
// holds only 200 bytes, the third lands at 456. When a later chunk fails, the data of the earlier
// ones have already reached the sink.
Result Read(serial::Handle handle, int address, int count, ChunkSink sink, void* target) {
  if (count <= 0 || target == nullptr) return link::kErrParam;
  int requested = 0;
  int stored = 0;
  std::uint8_t reply[link::kMaxData];
  while (requested < count) {
    const int chunk = std::min(count - requested, kMaxReadChunk);
    // A full chunk of 256 does not fit in the count byte and goes out as 0, which the reader takes
    // as 256.
    std::uint8_t frame[5] = {5, command::kReadMemory, 0, 0, static_cast<std::uint8_t>(chunk & 0xFF)};
    // Must come before requested moves on, as the address is that of this chunk's first byte.
    PutAddress(frame + 2, address, requested);
    requested += chunk;
    const Result r = link::LinkTransact(handle, frame, reply);
    if (r < 0) return r;
    // More than asked would run past the caller's buffer.
    if (r > chunk) return link::kErrLength;
    // A shorter reply is taken as it is: the next chunk's data follow it directly.
    sink(target, stored, reply, r);
    stored += r;
  }
  return 0;
}

Result Read(serial::Handle handle, int address, int count, std::uint8_t* buffer) {
  return Read(handle, address, count, CopySink, buffer);
}

// Sends all chunks first and checks afterwards, so kErrWrite means that the card has already been
// written to. A link failure halfway also leaves the earlier chunks on the card.
Result Write(serial::Handle handle, int address, int count, const std::uint8_t* buffer) {
  if (count <= 0 || buffer == nullptr) return link::kErrParam;
  const std::unique_ptr<std::uint8_t[]> readBack(new (std::nothrow)
                                                     std::uint8_t[static_cast<std::size_t>(count)]);
  if (!readBack) return link::kFail;

  int sent = 0;
  int collected = 0;
  // A full frame is 254 bytes, so its length still fits in the first byte.
  std::uint8_t frame[4 + kMaxWriteChunk];
  std::uint8_t reply[link::kMaxData];
  while (sent < count) {
    const int n = std::min(count - sent, kMaxWriteChunk);
    frame[0] = static_cast<std::uint8_t>(n + 4);
    frame[1] = command::kWriteMemory;
    PutAddress(frame + 2, address, sent);
    std::memcpy(frame + 4, buffer + sent, static_cast<std::size_t>(n));
    sent += n;
    const Result r = link::LinkTransact(handle, frame, reply);
    if (r < 0) return r;
    // Bytes reported beyond the chunk are not this chunk's: ignored.
    const int take = std::min(static_cast<int>(r), n);
    // Stays within readBack, since each chunk adds at most the n bytes it sent.
    std::memcpy(readBack.get() + collected, reply, static_cast<std::size_t>(take));
    collected += take;
  }
  // Once, after every chunk went out; only the bytes reported back are compared.
  if (std::memcmp(readBack.get(), buffer, static_cast<std::size_t>(collected)) != 0) {
    return link::kErrWrite;
  }
  return 0;
}

}  // namespace zelmar::memory

using zelmar::Guarded;
using zelmar::Low16;
namespace memory = zelmar::memory;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read(ReaderHandle handle, int address, int count,
                                           unsigned char* buffer) {
  // Low16 makes a count above 32767 negative: 40000 becomes -25536, and Read refuses it with
  // kErrParam.
  return Guarded([&] { return memory::Read(handle, Low16(address), Low16(count), buffer); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write(ReaderHandle handle, int address, int count,
                                            const unsigned char* buffer) {
  return Guarded([&] { return memory::Write(handle, Low16(address), Low16(count), buffer); });
}

// Erasing is an ordinary write of 0xFF bytes, with the same check of the reported data. The
// largest run, 2048 bytes, takes eight chunks of 250 and one of 48.
ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Erase(ReaderHandle handle, int address, int count) {
  return Guarded([&] {
    const int n = Low16(count);
    // Protects the fill array, which holds kEraseBytes. Counts of 0 or below pass here and are
    // refused by Write.
    if (n > memory::kEraseBytes) return zelmar::link::kErrParam;
    std::uint8_t fill[memory::kEraseBytes];
    std::memset(fill, 0xFF, sizeof fill);
    return memory::Write(handle, Low16(address), n, fill);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Int(ReaderHandle handle, int address, int* value) {
  return Guarded([&] { return memory::ReadValue(handle, Low16(address), value); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Read_Float(ReaderHandle handle, int address, float* value) {
  return Guarded([&] { return memory::ReadValue(handle, Low16(address), value); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Int(ReaderHandle handle, int address, int value) {
  return Guarded([&] {
    // The unsigned cast keeps the bit pattern: -2 goes out as FE FF FF FF.
    return memory::WriteValue(handle, Low16(address), static_cast<std::uint32_t>(value));
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Write_Float(ReaderHandle handle, int address, float value) {
  return Guarded([&] {
    // Takes the bits of the float, not its numeric value: 1.0f is 0x3F800000 and goes out as 00 00
    // 80 3F. A static_cast would send the integer 1.
    return memory::WriteValue(handle, Low16(address), std::bit_cast<std::uint32_t>(value));
  });
}
