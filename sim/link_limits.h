// The test kit's copy of the link's limits as the host side must keep them, restated here on
// purpose (a test that read them from the library would follow its mistakes), and the byte
// budget of one exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar::sim::limits {

inline constexpr std::int64_t kReadCallMs = 5000;   // the port's read time-out
inline constexpr std::int64_t kWriteCallMs = 5000;  // the port's write time-out

// Step limits, each from the start of its step.
inline constexpr std::int64_t kRequestWriteMs = 500;  // handing over the request byte
inline constexpr std::int64_t kGoAheadMs = 500;       // the reader's 0x00 after a request
inline constexpr std::int64_t kFrameWriteMs = 1000;   // handing over the frame
inline constexpr std::int64_t kAcceptMs = 1000;       // the reader's acceptance byte
inline constexpr std::int64_t kReadyMs = 15000;       // the 0xAA before a response
inline constexpr std::int64_t kResponseMs = 6000;     // the whole response frame
inline constexpr std::int64_t kByteWriteMs = 500;     // any other handshake byte
inline constexpr std::int64_t kBusyPauseMs = 300;     // after the first 0x82
inline constexpr std::int64_t kPollAnswerMs = 50;     // the answer to a status poll
inline constexpr int kMaxRestarts = 2;                // go-ahead time-outs, request time-outs
inline constexpr int kMaxBusy = 1;                    // 0x82 answers taken with a pause
inline constexpr int kMaxNaks = 2;                    // bad responses (shared with request
                                                      // time-outs in one exchange)
// The millisecond clock passes a limit only when a whole millisecond more has gone.
inline constexpr std::int64_t kTickMs = 1;

// Host bytes: a request byte and an 0xAA answer per attempt, the frame once, and per
// response its ready answer and ACK or NAK, then the closing byte.
inline constexpr int kMaxAttempts = 2 * (kMaxRestarts + 1);
inline constexpr std::size_t kSendBytes = 2 * kMaxAttempts;
inline constexpr std::size_t kReceiveBytes = 2 * 2 + 1;

}  // namespace zelmar::sim::limits
