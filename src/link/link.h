// The link protocol: one command frame to the reader and its response frames back, with the
// byte handshake, checksums, time limits and retries of the line.
#pragma once

#include <cstdint>

#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::link {

inline constexpr std::uint8_t kRequest = 0x55;
inline constexpr std::uint8_t kGoAhead = 0x00;
inline constexpr std::uint8_t kReady = 0xAA;
inline constexpr std::uint8_t kBusy = 0x82;
inline constexpr std::uint8_t kAck = 0x00;
inline constexpr std::uint8_t kNak = 0x01;

inline constexpr int kMaxData = 256;       // data bytes in one response
inline constexpr int kMaxResponse = 259;   // status, length, data, checksum
inline constexpr int kMaxWireFrame = 256;  // L bytes and the checksum

// The 16-bit sum of the first `count` bytes; every use takes its low byte.
std::uint16_t FrameChecksum(const std::uint8_t* bytes, std::uint16_t count);

// Milliseconds from `startMs` to `nowMs` across the clock's wrap (signed 32-bit difference).
std::int32_t ElapsedMs(std::int32_t startMs, std::int32_t nowMs);
// True when more than `limitMs` have passed on the port's clock since `startMs` (signed
// 32-bit difference).
bool LimitPassed(serial::Port& port, std::int32_t startMs, std::int32_t limitMs);
// Waits until `ms` have passed on the port's clock, pausing (not spinning) in between.
void DelayMs(serial::Port& port, std::int32_t ms);

using serial::Secrecy;

// The exchanges run on the port of a call (serial::BeginCall), which the caller holds for
// the whole of an export's call.

// The frame is L, opcode, fields (L counts these bytes). `out` has room for 256 bytes and
// receives the data of every response that arrives intact. Result: N (1 to 256), -status,
// or a failure code. `secrecy` says whether the frame or its responses carry a code or key.
Result LinkTransact(serial::Port& port, const std::uint8_t* frame, std::uint8_t* out,
                    Secrecy secrecy = Secrecy::kPlain);
// Runs the exchange up to the reader's acceptance of the frame: 0, or a negative result.
Result LinkSend(serial::Port& port, const std::uint8_t* frame, Secrecy secrecy = Secrecy::kPlain);
// Receives one further response after LinkSend, part of the same exchange.
Result LinkReceive(serial::Port& port, std::uint8_t* out);

// The status poll outside the frames: 1 when a card is in the reader, 0 when none is or the
// reader is busy, or a failure code.
Result StatusPoll(serial::Port& port);
// One status poll with no restart, whose answer is awaited at most `answerLimitMs` (a
// presence check that must not hold the line): 1, 0, kFail for an unknown answer,
// kErrTimeout when no answer came, kErrWrite or kErrRead when the port failed.
Result QuickStatusPoll(serial::Port& port, std::uint32_t answerLimitMs);

// The same, each as a call of its own on a handle (the tests' way in).
Result LinkTransact(serial::Handle handle, const std::uint8_t* frame, std::uint8_t* out,
                    Secrecy secrecy = Secrecy::kPlain);
Result LinkSend(serial::Handle handle, const std::uint8_t* frame,
                Secrecy secrecy = Secrecy::kPlain);
Result LinkReceive(serial::Handle handle, std::uint8_t* out);

}  // namespace zelmar::link
