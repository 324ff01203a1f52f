// The exchange of docs/protocol.md; the comments cite its steps L1 to L13.
#include "src/link/link.h"

#include <cstring>

#include "src/clear_secret.h"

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

// Writes one handshake byte: repeated while nothing is written, failed call ends with
// kErrWrite, and a write that returns after the limit is a time-out even if it succeeded.
Result WriteByte(serial::Port& port, std::uint8_t byte, std::int32_t limitMs, bool& timedOut) {
  timedOut = false;
  const std::int32_t start = port.NowMs();
  for (;;) {
    std::uint32_t written = 0;
    if (!port.Write(&byte, 1, written)) return kErrWrite;
    if (LimitPassed(port, start, limitMs)) {
      timedOut = true;
      return kErrTimeout;
    }
    if (written != 0) return 0;
  }
}

// A handshake write whose time-out ends the call.
Result WriteByteOrEnd(serial::Port& port, std::uint8_t byte) {
  bool timedOut = false;
  return WriteByte(port, byte, kByteWriteLimitMs, timedOut);
}

bool ReadByte(serial::Port& port, std::uint8_t& byte, bool& got) {
  std::uint32_t count = 0;
  if (!port.Read(&byte, 1, count)) return false;
  got = count != 0;
  return true;
}

// L3 to L7: the attempts of one request, up to the reader's acceptance of the frame.
struct Counters {
  std::int16_t request = 0;  // request-byte time-outs; in LinkTransact also the NAKs
  std::int16_t busy = 0;
  std::int16_t goAhead = 0;
};

Result SendFrame(serial::Port& port, const std::uint8_t* wire, std::uint32_t wireLength,
                 Counters& counters) {
  for (;;) {              // one attempt per turn, each opened by a purge
    port.DiscardInput();  // L3

    bool timedOut = false;  // L4
    const Result requested = WriteByte(port, kRequest, kRequestLimitMs, timedOut);
    if (timedOut) {
      if (++counters.request <= kMaxRestarts) continue;
      return kErrTimeout;
    }
    if (requested < 0) return requested;

    bool restart = false;  // L5
    const std::int32_t waitStart = port.NowMs();
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(port, byte, got)) return kErrRead;
      if (got && byte != kGoAhead) {
        if (byte == kReady) {
          const Result answered = WriteByteOrEnd(port, kGoAhead);
          if (answered < 0) return answered;
        } else if (byte == kBusy) {
          if (++counters.busy == 1) {
            DelayMs(port, kBusyPauseMs);
            restart = true;
            break;
          }
          return kErrLength;
        } else {
          return static_cast<Result>(-byte);
        }
      }
      // Tested after a go-ahead too: a late go-ahead starts a new attempt.
      if (LimitPassed(port, waitStart, kGoAheadLimitMs)) {
        if (++counters.goAhead <= kMaxRestarts) {
          restart = true;
          break;
        }
        return kErrTimeout;
      }
      if (got) break;
    }
    if (restart) continue;

    const std::int32_t frameStart = port.NowMs();  // L6
    std::uint32_t written = 0;
    for (;;) {
      if (!port.Write(wire, wireLength, written)) return kErrWrite;
      if (LimitPassed(port, frameStart, kFrameLimitMs)) return kErrTimeout;
      if (written != 0) break;
    }
    if (written < wireLength) return kFail;

    const std::int32_t acceptStart = port.NowMs();  // L7
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(port, byte, got)) return kErrRead;
      if (got && byte != 0x00) return static_cast<Result>(-byte);
      if (LimitPassed(port, acceptStart, kAcceptLimitMs)) return kErrTimeout;
      if (got) return 0;
    }
  }
}

// L8 to L13: ready byte, response, checksum, ACK or NAK. `naks` is the counter that
// bounds the retries: the request counter in LinkTransact, a fresh one in LinkReceive.
Result ReceiveResponse(serial::Port& port, std::uint8_t* out, std::int16_t& naks) {
  ClearedOnReturn<kMaxResponse> response;  // a response may carry a code or a key
  std::uint8_t* const stored = response.bytes;
  for (;;) {
    const std::int32_t readyStart = port.NowMs();  // L8
    for (;;) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(port, byte, got)) return kErrRead;
      if (LimitPassed(port, readyStart, kReadyLimitMs)) return kErrTimeout;
      if (got && byte == kReady) break;
    }
    if (const Result r = WriteByteOrEnd(port, kGoAhead); r < 0) return r;  // L9

    int count = 0;  // L10
    int dataLength = 0;
    const std::int32_t responseStart = port.NowMs();
    while (count < dataLength + 3) {
      std::uint8_t byte = 0;
      bool got = false;
      if (!ReadByte(port, byte, got)) return kErrRead;
      if (got && !(count == 0 && byte == kReady)) stored[count++] = byte;
      if (LimitPassed(port, responseStart, kResponseLimitMs)) return kErrTimeout;
      if (count == 2 && dataLength == 0) {
        dataLength = stored[1] == 0 ? kMaxData : stored[1];
        port.ExpectRun(static_cast<std::uint32_t>(dataLength) + 1);  // data and checksum
      }
    }

    const auto sum = static_cast<std::uint8_t>(  // L11
        FrameChecksum(stored, static_cast<std::uint16_t>(dataLength + 2)));
    if (sum == stored[dataLength + 2]) {  // L12
      std::memcpy(out, stored + 2, static_cast<std::size_t>(dataLength));
      if (const Result r = WriteByteOrEnd(port, kAck); r < 0) return r;
      const std::uint8_t status = stored[0];
      return status != 0 ? static_cast<Result>(-status) : static_cast<Result>(dataLength);
    }

    if (const Result r = WriteByteOrEnd(port, kNak); r < 0) return r;  // L13
    if (++naks < 2) continue;
    if (const Result r = WriteByteOrEnd(port, kAck); r < 0) return r;
    return kErrRead;
  }
}

using Wire = ClearedOnReturn<kMaxWireFrame>;  // a frame may carry a code or a key

// L1: the wire image, sent the same on every attempt.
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

// The millisecond clock wraps at 2^32 (some 49.7 days after loading): the difference is
// taken modulo 2^32 on purpose, so the unsigned wrap is no fault to the integer checks.
#if defined(__clang__)
__attribute__((no_sanitize("unsigned-integer-overflow")))
#endif
std::int32_t
ElapsedMs(std::int32_t startMs, std::int32_t nowMs) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(nowMs) -
                                   static_cast<std::uint32_t>(startMs));
}

bool LimitPassed(serial::Port& port, std::int32_t startMs, std::int32_t limitMs) {
  return ElapsedMs(startMs, port.NowMs()) > limitMs;
}

void DelayMs(serial::Port& port, std::int32_t ms) {
  const std::int32_t start = port.NowMs();
  for (std::int32_t elapsed = 0; (elapsed = ElapsedMs(start, port.NowMs())) < ms;) {
    port.PauseMs(static_cast<std::uint32_t>(ms - elapsed));
  }
}

Result LinkTransact(serial::Port& port, const std::uint8_t* frame, std::uint8_t* out,
                    Secrecy secrecy) {
  port.BeginExchange(secrecy);
  Wire wire;
  const std::uint32_t wireLength = BuildWire(frame, wire.bytes);
  Counters counters;
  if (const Result r = SendFrame(port, wire.bytes, wireLength, counters); r < 0) return r;
  return ReceiveResponse(port, out, counters.request);
}

Result LinkSend(serial::Port& port, const std::uint8_t* frame, Secrecy secrecy) {
  port.BeginExchange(secrecy);
  Wire wire;
  const std::uint32_t wireLength = BuildWire(frame, wire.bytes);
  Counters counters;
  return SendFrame(port, wire.bytes, wireLength, counters);
}

Result LinkReceive(serial::Port& port, std::uint8_t* out) {
  std::int16_t naks = 0;
  return ReceiveResponse(port, out, naks);
}

Result LinkTransact(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* out,
                    Secrecy secrecy) {
  const serial::Call call = serial::BeginCall(handle);
  return LinkTransact(call.port(), frame, out, secrecy);
}

Result LinkSend(serial::Handle handle, const std::uint8_t* frame, Secrecy secrecy) {
  const serial::Call call = serial::BeginCall(handle);
  return LinkSend(call.port(), frame, secrecy);
}

Result LinkReceive(serial::Handle handle, std::uint8_t* out) {
  const serial::Call call = serial::BeginCall(handle);
  return LinkReceive(call.port(), out);
}

}  // namespace zelmar::link
