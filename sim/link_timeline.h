// Follows the host's side of the link on a simulated line, turn by turn, from what it wrote
// and what its reads handed it, and holds it to the link's limits and retry budgets: a step
// the host moved on from ended within its limit, a step it gave up on had passed it, retries
// stop at their budget and not before, the busy pause lasts what it should. It also adds up
// the worst case of the path each exchange took (its attempts, pauses, responses and the
// write calls it made), so a caller can hold the whole call to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_line.h"

namespace zelmar::sim {

class LinkTimeline final : public LineObserver {
 public:
  void Attach(SimLine& line) { line.observer = this; }

  // Per call: the checks of the last exchange need to know where the call ends, and whether
  // a port read failed in it (which ends an exchange early, legitimately).
  // `receiving`: the call begins with a further response (LinkReceive alone).
  void BeginCall(bool receiving = false);
  void EndCall(std::uint64_t nowUs, bool readFailed);
  std::uint64_t CallBoundUs() const { return boundUs_; }
  const std::vector<std::string>& Violations() const { return violations_; }
  // The bytes the host read for the last response it acknowledged.
  const std::vector<std::uint8_t>& LastResponse() const { return lastResponse_; }
  // What the host read in this call, for a trace: "byte@us" from `fromUs`.
  std::string Reads(std::uint64_t fromUs) const;

  void OnHostWrite(const std::uint8_t* bytes, std::uint32_t asked, std::uint32_t done, bool failed,
                   std::uint64_t startUs, std::uint64_t endUs) override;
  void OnHostRead(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t atUs) override;

 private:
  enum class Phase : std::uint8_t { kIdle, kGoAhead, kAccept, kResponse, kAfterNak, kAfterAck };
  struct Read {
    std::uint8_t byte;
    std::uint64_t atUs;
  };
  void Violation(const std::string& what);
  void NewExchange();
  // Adds a step's worst case: its limit when the host moved on in time, plus one read call
  // when it waited the limit out.
  void Step(std::int64_t limitMs, bool movedOn);
  // The first byte read since index `from`, if any.
  const Read* FirstFrom(std::size_t from) const {
    return from < reads_.size() ? &reads_[from] : nullptr;
  }
  const Read* FirstReadyFrom(std::size_t from) const;
  static bool WritePassed(std::uint64_t runStartUs, std::uint64_t endUs, std::int64_t limitMs);
  void BeginRequest();
  // The bound of the step an exchange was in when it ended without the host moving on.
  void CloseOpenStep();
  void BeginFrame();
  void HandshakeWrite(std::uint8_t byte, std::uint64_t startUs, std::uint64_t endUs);

  Phase phase_ = Phase::kIdle;
  std::uint64_t stepStartUs_ = 0;  // end of the write that opened the current step
  std::size_t stepReads_ = 0;      // reads_ index at that write
  std::size_t requestReads_ = 0;   // reads_ index at the last request byte
  // A run of write calls of the same bytes: the link writes again while nothing is handed over.
  bool inRun_ = false;
  std::uint8_t runFirst_ = 0;
  std::uint32_t runAsked_ = 0;
  std::uint64_t runStartUs_ = 0;
  bool mustEnd_ = false;      // the exchange is over: only a request byte may follow
  bool mustRestart_ = false;  // the request write timed out
  bool receiveOnly_ = false;  // a further response after the exchange's ACK
  int goAheadTimeouts_ = 0;
  int requestTimeouts_ = 0;
  int busy_ = 0;
  int naks_ = 0;
  std::uint64_t boundUs_ = 0;
  std::vector<Read> reads_;  // this call's
  std::vector<std::uint8_t> lastResponse_;
  std::uint64_t lastReadUs_ = 0;  // when the last read call returned
  std::vector<std::string> violations_;
};

}  // namespace zelmar::sim
