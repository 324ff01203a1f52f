// The reader itself: the status poll outside the frames, and the card-control command.
#include "boundary.h"
#include "commands.h"
#include "link.h"

namespace zelmar::control {
namespace {

using link::Result;

constexpr std::int32_t kPollWriteLimitMs = 500;
constexpr std::int32_t kPollAnswerLimitMs = 50;
constexpr std::int16_t kMaxRestarts = 2;

// Input only, as every exchange does: our last ACK may still sit in the output queue.
constexpr unsigned kPurgeInput = serial::kPurgeRxAbort | serial::kPurgeRxClear;

Result StatusOf(std::uint8_t answer) {
  switch (answer) {
    case command::kStatusAnswer82:
    case command::kStatusAnswer88:
      return 0;
    case command::kStatusAnswer86:
      return 1;
    default:
      return link::kFail;
  }
}

Result Status(serial::Handle handle) {
  std::int16_t writeTimeouts = 0;
  std::int16_t emptyReads = 0;
  for (;;) {  // one attempt per turn, each opened by a purge
    serial::Purge(handle, kPurgeInput);

    bool restart = false;
    const std::int32_t writeStart = link::TickMs();
    for (;;) {
      const std::uint8_t poll = command::kStatusPoll;
      std::uint32_t written = 0;
      if (!serial::Write(handle, &poll, 1, written)) return link::kErrWrite;
      if (link::LimitPassed(writeStart, kPollWriteLimitMs)) {
        if (++writeTimeouts > kMaxRestarts) return link::kErrTimeout;
        restart = true;
        break;
      }
      if (written != 0) break;
    }
    if (restart) continue;

    const std::int32_t readStart = link::TickMs();
    for (;;) {
      std::uint8_t answer = 0;
      std::uint32_t got = 0;
      if (!serial::Read(handle, &answer, 1, got)) return link::kErrRead;
      // Taken whenever it comes within the read call, late or not.
      if (got != 0) return StatusOf(answer);
      if (link::LimitPassed(readStart, kPollAnswerLimitMs)) {
        if (++emptyReads > kMaxRestarts) return link::kErrTimeout;
        restart = true;
        break;
      }
    }
  }
}

Result CardControl(serial::Handle handle, std::uint8_t parameter) {
  const std::uint8_t frame[3] = {3, command::kCardControl, parameter};
  return link::LinkSend(handle, frame);
}

}  // namespace
}  // namespace zelmar::control

using zelmar::Guarded;
namespace control = zelmar::control;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Status(ReaderHandle handle) {
  return Guarded([&] { return control::Status(handle); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Down(ReaderHandle handle) {
  return Guarded([&] { return control::CardControl(handle, zelmar::command::kPowerDown); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle) {
  return Guarded([&] { return control::CardControl(handle, zelmar::command::kPushOut); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type) {
  return Guarded([&] {
    return control::CardControl(handle, static_cast<std::uint8_t>(zelmar::Low8(type)));
  });
}
