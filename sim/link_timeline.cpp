#include "sim/link_timeline.h"

#include "sim/link_limits.h"

namespace zelmar::sim {
namespace {

using namespace limits;
constexpr std::uint8_t kRequest = 0x55;
constexpr std::uint8_t kReady = 0xAA;
constexpr std::uint8_t kBusy = 0x82;
constexpr std::uint64_t kUsPerMs = 1000;

// A step the host moved on from ended within its limit on the millisecond clock.
constexpr std::uint64_t WithinUs(std::int64_t limitMs) {
  return static_cast<std::uint64_t>(limitMs + kTickMs) * kUsPerMs;
}
// The milliseconds the link counts for a wait that follows a write or a read (the acceptance
// after the frame, the ready byte after the acceptance or a NAK, the response after the ready
// answer): it takes the wait's start from its clock two looks after that call returned (the
// call's own limit test, then the start), and tests the limit one look after each read
// returns. Each look steps the simulated clock first; the link counts whole milliseconds.
std::int64_t LinkWaitMs(std::uint64_t afterUs, std::uint64_t readUs) {
  const auto startTick = static_cast<std::int64_t>((afterUs + 2 * kClockStepUs) / kUsPerMs);
  const auto testTick = static_cast<std::int64_t>((readUs + kClockStepUs) / kUsPerMs);
  return testTick - startTick;
}
// (Appended piece by piece: GCC 12 at -O3 warns falsely about `"literal" + std::string`.)
std::string Ms(std::uint64_t us) {
  std::string text = std::to_string(us / kUsPerMs);
  text += '.';
  text += std::to_string(us % kUsPerMs / 100);
  text += " ms";
  return text;
}

}  // namespace

void LinkTimeline::BeginCall(bool receiving) {
  boundUs_ = 0;
  violations_.clear();
  reads_.clear();
  lastResponse_.clear();
  NewExchange();
  phase_ = receiving ? Phase::kAfterAck : Phase::kIdle;
  stepStartUs_ = NowUs();
  mustEnd_ = mustRestart_ = inRun_ = false;
  stepReads_ = requestReads_ = 0;
}

std::string LinkTimeline::Reads(std::uint64_t fromUs) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const Read& r : reads_) {
    text += kDigits[r.byte >> 4];
    text += kDigits[r.byte & 15];
    text += '@';
    text += std::to_string(r.atUs >= fromUs ? r.atUs - fromUs : 0);
    text += ' ';
  }
  return text;
}

void LinkTimeline::Violation(const std::string& what) {
  if (violations_.size() < 4) violations_.push_back(what);
}

void LinkTimeline::NewExchange() {
  goAheadTimeouts_ = requestTimeouts_ = busy_ = naks_ = 0;
  receiveOnly_ = false;
}

void LinkTimeline::Step(std::int64_t limitMs, bool movedOn) {
  boundUs_ +=
      WithinUs(limitMs) + (movedOn ? 0 : static_cast<std::uint64_t>(kReadCallMs) * kUsPerMs);
}

void LinkTimeline::OnHostRead(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t atUs) {
  lastReadUs_ = atUs;
  for (std::uint32_t i = 0; i < count; ++i) reads_.push_back({bytes[i], atUs});
}

const LinkTimeline::Read* LinkTimeline::FirstReadyFrom(std::size_t from) const {
  for (std::size_t i = from; i < reads_.size(); ++i) {
    if (reads_[i].byte == kReady) return &reads_[i];
  }
  return nullptr;
}

// The link reads its millisecond clock before a write and after it: a write times out when
// that clock moved more than the limit (the simulated clock steps 10 us per look).
bool LinkTimeline::WritePassed(std::uint64_t runStartUs, std::uint64_t endUs,
                               std::int64_t limitMs) {
  const auto startTick = static_cast<std::int64_t>(runStartUs / kUsPerMs);
  const auto endTick = static_cast<std::int64_t>((endUs + kClockStepUs) / kUsPerMs);
  return endTick - startTick > limitMs;
}

void LinkTimeline::OnHostWrite(const std::uint8_t* bytes, std::uint32_t asked, std::uint32_t done,
                               bool failed, std::uint64_t startUs, std::uint64_t endUs) {
  boundUs_ += endUs - startUs;  // the write calls themselves are part of the path
  if (asked == 0) return;
  const std::uint8_t first = bytes[0];
  const bool request = asked == 1 && first == kRequest;
  const bool frame = asked > 1;
  // The link writes again while a call hands over nothing, up to the write's limit.
  if (!(inRun_ && runFirst_ == first && runAsked_ == asked)) {
    runStartUs_ = startUs;
    runFirst_ = first;
    runAsked_ = asked;
    if (request) BeginRequest();
    if (frame) BeginFrame();
  }
  inRun_ = true;
  if (failed) {  // a write error ends the exchange (the wait before a handshake byte ended in time)
    inRun_ = false;
    if (!request && !frame) HandshakeWrite(first, runStartUs_, endUs);
    mustEnd_ = true;
    return;
  }
  const bool timedOut = WritePassed(runStartUs_, endUs,
                                    request ? kRequestWriteMs
                                    : frame ? kFrameWriteMs
                                            : kByteWriteMs);
  if (done == 0 && !timedOut) return;
  inRun_ = false;
  if (request) {
    stepStartUs_ = endUs;
    requestReads_ = stepReads_ = reads_.size();
    if (timedOut) {
      ++requestTimeouts_;
      mustRestart_ = true;
    }
  } else if (frame) {
    phase_ = Phase::kAccept;
    stepStartUs_ = endUs;
    stepReads_ = reads_.size();
    if (timedOut || done < asked) mustEnd_ = true;
  } else {
    HandshakeWrite(first, runStartUs_, endUs);  // the wait before it ended in time
    if (timedOut) mustEnd_ = true;
  }
}

void LinkTimeline::BeginRequest() {
  const std::uint64_t firstUs = runStartUs_;
  bool restart = false;
  if (mustRestart_) {
    restart = !mustEnd_ && requestTimeouts_ <= kMaxRestarts;
  } else if (phase_ == Phase::kGoAhead && !mustEnd_) {
    const Read* decisive = FirstFrom(requestReads_);
    const bool endedAtSecondBusy =
        decisive != nullptr && decisive->byte == kBusy && busy_ >= kMaxBusy &&
        firstUs - decisive->atUs + kUsPerMs < static_cast<std::uint64_t>(kBusyPauseMs) * kUsPerMs;
    if (endedAtSecondBusy) {
      // The exchange ended at its second 0x82; a request at once is the call's next exchange
      // (a deduction's confirming read). Taken as busy, it would have come after the pause.
      Step(kGoAheadMs, true);
    } else if (decisive != nullptr && decisive->byte == kBusy) {
      restart = ++busy_ <= kMaxBusy;
      if (!restart) Violation("took a second 0x82 as busy");
      const std::uint64_t pauseUs = firstUs - decisive->atUs;
      if (pauseUs + kUsPerMs < static_cast<std::uint64_t>(kBusyPauseMs) * kUsPerMs ||
          pauseUs > WithinUs(kBusyPauseMs)) {
        Violation("paused " + Ms(pauseUs) + " after 0x82");
      }
      Step(kGoAheadMs, false);
      boundUs_ += WithinUs(kBusyPauseMs);
    } else if (decisive == nullptr || decisive->byte == 0x00 || decisive->byte == kReady) {
      // An 0xAA is answered before the limit is looked at; a go-ahead is looked at on arrival.
      const std::uint64_t waitedUs =
          (decisive != nullptr && decisive->byte == 0x00 ? decisive->atUs : firstUs) - stepStartUs_;
      if (decisive != nullptr &&
          waitedUs + kUsPerMs <= static_cast<std::uint64_t>(kGoAheadMs) * kUsPerMs) {
        Violation("asked again after a go-ahead at " + Ms(waitedUs));
      }
      restart = ++goAheadTimeouts_ <= kMaxRestarts;
      Step(kGoAheadMs, false);
    }  // any other byte ended the exchange with its code
  } else {
    CloseOpenStep();  // an earlier exchange of the call ended waiting (a confirming read follows)
  }
  if (!restart) NewExchange();
  mustEnd_ = mustRestart_ = false;
  phase_ = Phase::kGoAhead;
  requestReads_ = stepReads_ = reads_.size();
}

void LinkTimeline::BeginFrame() {
  if (phase_ != Phase::kGoAhead || mustRestart_ || mustEnd_) {
    Violation("sent a frame outside an attempt");
    return;
  }
  // A go-ahead, or an 0xAA the host answered, was the first byte read after the request.
  const Read* decisive = FirstFrom(requestReads_);
  if (decisive == nullptr || (decisive->byte != 0x00 && decisive->byte != kReady)) {
    Violation("sent the frame without a go-ahead");
  }
  if (runStartUs_ - stepStartUs_ > WithinUs(kGoAheadMs)) {
    Violation("sent the frame " + Ms(runStartUs_ - stepStartUs_) + " after the request");
  }
  Step(kGoAheadMs, true);
}

void LinkTimeline::HandshakeWrite(std::uint8_t byte, std::uint64_t startUs, std::uint64_t endUs) {
  const std::uint64_t waitedUs = startUs - stepStartUs_;
  // A whole exchange shares the NAK budget with request time-outs; a further response (and
  // one after a frame sent alone) has its own: the traffic does not tell the two apart
  // after a first response, so each check holds where both readings agree.
  const int leastUsed = naks_;
  const int mostUsed = naks_ + (receiveOnly_ ? 0 : requestTimeouts_);
  if (byte == 0x01) {  // NAK
    if (phase_ != Phase::kResponse) {
      Violation("sent a NAK outside a response");
    } else {
      if (LinkWaitMs(stepStartUs_, lastReadUs_) > kResponseMs)
        Violation("took a response after " + Ms(waitedUs));
      Step(kResponseMs, true);
      ++naks_;
      phase_ = Phase::kAfterNak;
    }
  } else if (byte != 0x00) {  // a status poll: its answer wait, waited out at worst
    CloseOpenStep();
    Step(kPollAnswerMs, false);
    phase_ = Phase::kIdle;
    return;
  } else {
    switch (phase_) {
      case Phase::kGoAhead: {
        const Read* decisive = FirstFrom(requestReads_);
        if (decisive == nullptr || decisive->byte != kReady)
          Violation("answered an 0xAA that never came");
        return;  // the answer to an 0xAA go-ahead: the step goes on
      }
      case Phase::kAccept: {
        // The acceptance is the first byte read after the frame; then the wait for 0xAA.
        const Read* acceptance = FirstFrom(stepReads_);
        const Read* ready = FirstReadyFrom(stepReads_ + 1);
        if (acceptance == nullptr || acceptance->byte != 0x00 || ready == nullptr) {
          Violation("asked for a response without acceptance and ready byte");
        } else {
          if (LinkWaitMs(stepStartUs_, acceptance->atUs) > kAcceptMs) {
            Violation("took an acceptance after " + Ms(acceptance->atUs - stepStartUs_));
          }
          if (LinkWaitMs(acceptance->atUs, ready->atUs) > kReadyMs) {
            Violation("took a ready byte after " + Ms(ready->atUs - acceptance->atUs));
          }
        }
        Step(kAcceptMs, true);
        Step(kReadyMs, true);
        phase_ = Phase::kResponse;
        break;
      }
      case Phase::kResponse:  // ACK
        if (LinkWaitMs(stepStartUs_, lastReadUs_) > kResponseMs) {
          Violation("took a response after " + Ms(waitedUs));
        }
        lastResponse_.clear();
        for (std::size_t i = stepReads_; i < reads_.size(); ++i)
          lastResponse_.push_back(reads_[i].byte);
        Step(kResponseMs, true);
        phase_ = Phase::kAfterAck;
        break;
      case Phase::kAfterNak:
        if (FirstReadyFrom(stepReads_) != nullptr) {  // a go-ahead for the resent response
          if (leastUsed >= kMaxNaks)
            Violation("asked for a response again after " + std::to_string(naks_) + " NAKs");
          if (LinkWaitMs(stepStartUs_, lastReadUs_) > kReadyMs) {
            Violation("took a ready byte after " + Ms(waitedUs));
          }
          Step(kReadyMs, true);
          phase_ = Phase::kResponse;
        } else {  // the closing byte
          if (mostUsed < kMaxNaks) Violation("gave up after " + std::to_string(naks_) + " NAK(s)");
          phase_ = Phase::kAfterAck;
          mustEnd_ = true;
        }
        break;
      case Phase::kAfterAck:  // a further response
        if (LinkWaitMs(stepStartUs_, lastReadUs_) > kReadyMs) {
          Violation("took a ready byte after " + Ms(waitedUs));
        }
        Step(kReadyMs, true);
        receiveOnly_ = true;
        naks_ = requestTimeouts_ = 0;
        phase_ = Phase::kResponse;
        break;
      case Phase::kIdle: return;
    }
  }
  stepStartUs_ = endUs;
  stepReads_ = reads_.size();
}

void LinkTimeline::EndCall(std::uint64_t nowUs, bool readFailed) {
  const bool open = !mustEnd_;
  switch (phase_) {
    case Phase::kGoAhead:
      if (mustRestart_) {
        if (!readFailed && open && requestTimeouts_ <= kMaxRestarts) {
          Violation("gave up after " + std::to_string(requestTimeouts_) + " request time-out(s)");
        }
      } else if (open) {
        const Read* decisive = FirstFrom(requestReads_);
        if (!readFailed &&
            (decisive == nullptr || decisive->byte == 0x00 || decisive->byte == kReady) &&
            goAheadTimeouts_ < kMaxRestarts) {
          Violation("gave up after " + std::to_string(goAheadTimeouts_ + 1) +
                    " go-ahead time-out(s)");
        }
        if (!readFailed && decisive != nullptr && decisive->byte == kBusy && busy_ < kMaxBusy) {
          Violation("gave up at the first 0x82");
        }
        Step(kGoAheadMs, false);
      } else {
        Step(kGoAheadMs, false);  // an answer to 0xAA (late or not) that took too long ended it
      }
      break;
    default:
      CloseOpenStep();
      (void)nowUs;
      break;
  }
  phase_ = Phase::kIdle;
}

void LinkTimeline::CloseOpenStep() {
  const bool open = !mustEnd_;
  switch (phase_) {
    case Phase::kAccept:
      if (open) {
        Step(kAcceptMs, false);
        Step(kReadyMs, false);
      }
      break;
    case Phase::kResponse:
      if (open) Step(kResponseMs, false);
      break;
    case Phase::kAfterNak:
      if (open) Step(kReadyMs, false);
      break;
    case Phase::kAfterAck:
      if (lastReadUs_ > stepStartUs_) Step(kReadyMs, false);  // waited for a further response
      break;
    case Phase::kGoAhead:
    case Phase::kIdle: break;
  }
}

}  // namespace zelmar::sim
