// The status poll outside the frames: steps P1 to P3 of docs/protocol.md.
#include "src/link/commands.h"
#include "src/link/link.h"

namespace zelmar::link {
namespace {

constexpr std::int32_t kPollWriteLimitMs = 500;
constexpr std::int32_t kPollAnswerLimitMs = 50;
// Write and read time-outs are counted apart and the third of either kind gives up, so a poll
// makes at most five attempts.
constexpr std::int16_t kMaxRestarts = 2;

// Busy and no card both come out as 0. An unknown byte is a failure, not a reason to poll again.
Result StatusOf(std::uint8_t answer) {
  switch (answer) {
    case command::kPollBusy:
    case command::kPollNoCard: return 0;
    case command::kPollCardPresent: return 1;
    default: return kFail;
  }
}

}  // namespace

// One attempt without restarts: a poll byte not written, or no answer within answerLimitMs, is a
// time-out at once.
Result QuickStatusPoll(serial::Port& port, std::uint32_t answerLimitMs) {
  port.BeginExchange(serial::Secrecy::kPlain);
  port.DiscardInput();
  const std::uint8_t poll = command::kStatusPoll;
  std::uint32_t written = 0;
  if (!port.Write(&poll, 1, written)) return kErrWrite;
  if (written != 1) return kErrTimeout;
  std::uint8_t answer = 0;
  std::uint32_t got = 0;
  if (!port.ReadWithin(&answer, 1, got, answerLimitMs)) return kErrRead;
  return got == 0 ? kErrTimeout : StatusOf(answer);
}

Result StatusPoll(serial::Port& port) {
  port.BeginExchange(serial::Secrecy::kPlain);
  std::int16_t writeTimeouts = 0;
  std::int16_t emptyReads = 0;
  for (;;) {              // one attempt per turn, each opened by a purge
    port.DiscardInput();  // P1

    bool restart = false;
    const std::int32_t writeStart = port.NowMs();
    for (;;) {
      const std::uint8_t poll = command::kStatusPoll;  // P2
      std::uint32_t written = 0;
      if (!port.Write(&poll, 1, written)) return kErrWrite;
      // Tested before the byte count, so a poll byte that went out too late still restarts the
      // attempt.
      if (LimitPassed(port, writeStart, kPollWriteLimitMs)) {
        if (++writeTimeouts > kMaxRestarts) return kErrTimeout;
        restart = true;
        break;
      }
      if (written != 0) break;
    }
    if (restart) continue;

    const std::int32_t readStart = port.NowMs();
    for (;;) {  // P3
      std::uint8_t answer = 0;
      std::uint32_t got = 0;
      if (!port.Read(&answer, 1, got)) return kErrRead;
      // Taken whenever it comes within the read call, late or not.
      if (got != 0) return StatusOf(answer);
      // An empty read before the limit just reads again; past it, the break ends this attempt and
      // the next one purges and sends the poll byte anew.
      if (LimitPassed(port, readStart, kPollAnswerLimitMs)) {
        if (++emptyReads > kMaxRestarts) return kErrTimeout;
        restart = true;
        break;
      }
    }
  }
}

}  // namespace zelmar::link
