// The longest the link may take and the most it may write, from its time limits and retry
// budget: each step's limit, plus the one port call that may start just before the limit
// passes and then block for the port's whole time-out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar::bounds {

inline constexpr std::int64_t kReadCallMs = 5000;   // the port's read time-out
inline constexpr std::int64_t kWriteCallMs = 5000;  // the port's write time-out
constexpr std::int64_t WriteStep(std::int64_t limitMs) { return limitMs + kWriteCallMs; }
constexpr std::int64_t ReadStep(std::int64_t limitMs) { return limitMs + kReadCallMs; }
// Request byte, go-ahead wait, the answer to an 0xAA go-ahead, the pause after 0x82.
inline constexpr std::int64_t kAttemptMs = WriteStep(500) + ReadStep(500) + WriteStep(500) + 300;
inline constexpr int kMaxAttempts = 6;
inline constexpr std::int64_t kSendMs = kMaxAttempts * kAttemptMs + WriteStep(1000) + ReadStep(1000);
// Ready wait, its answer, the response, ACK or NAK; twice, then the closing byte.
inline constexpr std::int64_t kResponseMs =
    ReadStep(15000) + WriteStep(500) + ReadStep(6000) + WriteStep(500);
inline constexpr std::int64_t kReceiveMs = 2 * kResponseMs + WriteStep(500);
inline constexpr std::int64_t kTransactMs = kSendMs + kReceiveMs;
inline constexpr std::int64_t kSlackMs = 10;  // the simulated clock's steps

// Host bytes: a request byte and an 0xAA answer per attempt, the frame once, and per
// response its ready answer and ACK or NAK, then the closing byte.
inline constexpr std::size_t kSendBytes = 2 * kMaxAttempts;
inline constexpr std::size_t kReceiveBytes = 2 * 2 + 1;

}  // namespace zelmar::bounds
