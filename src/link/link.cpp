#include "link.h"

#include <cstring>

namespace zelmar::link {
namespace {

constexpr std::int32_t kRequestLimitMs = 500;
constexpr std::int32_t kGoAheadLimitMs = 500;
constexpr std::int32_t kFrameLimitMs = 1000;
constexpr std::int32_t kAcceptLimitMs = 1000;
constexpr std::int32_t kReadyLimitMs = 15000;
constexpr std::int32_t kResponseLimitMs = 6000;
constexpr std::int32_t kByteWriteLimitMs = 500;
constexpr std::int32_t kBusyPauseMs = 300;
constexpr std::int16_t kMaxRestarts = 2;

// Only the input side is purged: the previous exchange ends with our own ACK, written just
// before, and discarding the output queue could drop it before it reaches the reader.
constexpr unsigned kPurgeInput = serial::kPurgeRxAbort | serial::kPurgeRxClear;

// Writes one handshake byte: repeated while nothing is written, failed call ends with
// kErrWrite, and a write that returns after the limit is a time-out even if it succeeded.
Result WriteByte(serial::Handle handle, std::uint8_t byte, std::int32_t limitMs, bool& timedOut) {
  timedOut = false;
  const std::int32_t start = TickMs();
  for (;;) {
    std::uint32_t written = 0;
    if (!serial::Write(handle, &byte, 1, written)) return kErrWrite;
    if (LimitPassed(start, limitMs)) {
      timedOut = true;
      return kErrTimeout;
    }
    if (written != 0) return 0;
  }
}

// A handshake write whose time-out ends the call.
Result WriteByteOrEnd(serial::Handle handle, std::uint8_t byte) {
  bool timedOut = false;
  return WriteByte(handle, byte, kByteWriteLimitMs, timedOut);
}

bool ReadByte(serial::Handle handle, std::uint8_t& byte, bool& got) {
  std::uint32_t count = 0;
  if (!serial::Read(handle, &byte, 1, count)) return false;
  got = count != 0;
  return true;
}

// Steps 3 to 7: the attempts of one request, up to the reader's acceptance of the frame.
struct Counters {
  std::int16_t request = 0;  // request-byte time-outs; in LinkTransact also the NAKs
  std::int16_t busy = 0;
  std::int16_t goAhead = 0;
};

Result SendFrame(serial::Handle handle, const std::uint8_t* wire, std::uint32_t wireLength,
                 Counters& counters) {
  for (;;) {  // one attempt per turn, each opened by a purge
    serial::Purge(handle, kPurgeInput);

    bool timedOut = false;
    const Result requested = WriteByte(handle, kRequest, kRequestLimitMs, timedOut);
    if (timedOut) {
      if (++counters.request <= kMaxRestarts) continue;
      return kErrTimeout;
    }
    if (requested < 0) return requested;

    bool restart = false;
    const std::int32_t waitStart = TickMs();
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(handle, byte, got)) return kErrRead;
      if (got && byte != kGoAhead) {
        if (byte == kReady) {
          const Result answered = WriteByteOrEnd(handle, kGoAhead);
          if (answered < 0) return answered;
        } else if (byte == kBusy) {
          if (++counters.busy == 1) {
            DelayMs(kBusyPauseMs);
            restart = true;
            break;
          }
          return kErrLength;
        } else {
          return static_cast<Result>(-byte);
        }
      }
      // Tested after a go-ahead too: a late go-ahead starts a new attempt.
      if (LimitPassed(waitStart, kGoAheadLimitMs)) {
        if (++counters.goAhead <= kMaxRestarts) {
          restart = true;
          break;
        }
        return kErrTimeout;
      }
      if (got) break;
    }
    if (restart) continue;

    const std::int32_t frameStart = TickMs();
    std::uint32_t written = 0;
    for (;;) {
      if (!serial::Write(handle, wire, wireLength, written)) return kErrWrite;
      if (LimitPassed(frameStart, kFrameLimitMs)) return kErrTimeout;
      if (written != 0) break;
    }
    if (written < wireLength) return kFail;

    const std::int32_t acceptStart = TickMs();
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(handle, byte, got)) return kErrRead;
      if (got && byte != 0x00) return static_cast<Result>(-byte);
      if (LimitPassed(acceptStart, kAcceptLimitMs)) return kErrTimeout;
      if (got) return 0;
    }
  }
}

// Steps 8 to 13: ready byte, response, checksum, ACK or NAK. `naks` is the counter that
// bounds the retries: the request counter in LinkTransact, a fresh one in LinkReceive.
Result ReceiveResponse(serial::Handle handle, std::uint8_t* out, std::int16_t& naks) {
  std::uint8_t stored[kMaxResponse];
  for (;;) {
    const std::int32_t readyStart = TickMs();
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(handle, byte, got)) return kErrRead;
      if (LimitPassed(readyStart, kReadyLimitMs)) return kErrTimeout;
      if (got && byte == kReady) break;
    }
    if (const Result r = WriteByteOrEnd(handle, kGoAhead); r < 0) return r;

    int count = 0;
    int dataLength = 0;
    const std::int32_t responseStart = TickMs();
    while (count < dataLength + 3) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(handle, byte, got)) return kErrRead;
      if (got && !(count == 0 && byte == kReady)) stored[count++] = byte;
      if (LimitPassed(responseStart, kResponseLimitMs)) return kErrTimeout;
      if (count == 2) dataLength = stored[1] == 0 ? kMaxData : stored[1];
    }

    const auto sum = static_cast<std::uint8_t>(
        FrameChecksum(stored, static_cast<std::uint16_t>(dataLength + 2)));
    if (sum == stored[dataLength + 2]) {
      std::memcpy(out, stored + 2, static_cast<std::size_t>(dataLength));
      if (const Result r = WriteByteOrEnd(handle, kAck); r < 0) return r;
      const std::uint8_t status = stored[0];
      return status != 0 ? static_cast<Result>(-status) : static_cast<Result>(dataLength);
    }

    if (const Result r = WriteByteOrEnd(handle, kNak); r < 0) return r;
    if (++naks < 2) continue;
    if (const Result r = WriteByteOrEnd(handle, kAck); r < 0) return r;
    return kErrRead;
  }
}

std::uint32_t BuildWire(const std::uint8_t* frame, std::uint8_t (&wire)[kMaxWireFrame]) {
  const std::uint8_t length = frame[0];
  std::memcpy(wire, frame, length);
  wire[length] = static_cast<std::uint8_t>(FrameChecksum(frame, length));
  return static_cast<std::uint32_t>(length) + 1;
}

}  // namespace

std::uint16_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t count) {
  std::uint32_t sum = 0;
  for (std::uint16_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

std::int32_t TickMs() { return serial::ClockMs(); }

bool LimitPassed(std::int32_t startMs, std::int32_t limitMs) {
  const auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(TickMs()) -
                                                 static_cast<std::uint32_t>(startMs));
  return elapsed > limitMs;
}

void DelayMs(std::int32_t ms) {
  const std::int32_t start = TickMs();
  for (;;) {
    const auto elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(TickMs()) -
                                                   static_cast<std::uint32_t>(start));
    if (elapsed >= ms) return;
  }
}

Result LinkTransact(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* out) {
  std::uint8_t wire[kMaxWireFrame];
  const std::uint32_t wireLength = BuildWire(frame, wire);
  Counters counters;
  if (const Result r = SendFrame(handle, wire, wireLength, counters); r < 0) return r;
  return ReceiveResponse(handle, out, counters.request);
}

Result LinkSend(serial::Handle handle, const std::uint8_t* frame) {
  std::uint8_t wire[kMaxWireFrame];
  const std::uint32_t wireLength = BuildWire(frame, wire);
  Counters counters;
  return SendFrame(handle, wire, wireLength, counters);
}

Result LinkReceive(serial::Handle handle, std::uint8_t* out) {
  std::int16_t naks = 0;
  return ReceiveResponse(handle, out, naks);
}

}  // namespace zelmar::link
