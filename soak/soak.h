// The fault-injection soak: a mix of card calls through the real exports against the
// software reader, over a faulty wire, with the card's true state and the reader's journal
// checked after every call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fault_wire.h"
#include "reader/card_types.h"

namespace zelmar::soak {

struct RunConfig {
  std::string name;
  reader::CardType card = reader::CardType::kEeprom32;
  std::uint64_t seed = 1;
  std::size_t ops = 0;        // stop after this many calls (0: no limit)
  double wallSeconds = 0;     // stop after this much real time (0: no limit)
  // Fault rates per byte, taken in turn for phases of `opsPerPhase` calls.
  std::vector<double> rates{1e-4, 1e-3, 1e-2};
  std::size_t opsPerPhase = 40;
};

struct RunReport {
  std::string name;
  std::uint64_t seed = 0;
  std::string card;
  std::size_t ops = 0;
  std::size_t succeeded = 0;
  FaultCounts faults{};
  // A call reported success that does not hold on the card, or returned bytes the card
  // does not hold. "Clean": no fault in that call could have slipped past the checksum.
  std::size_t falseSuccess = 0;
  std::size_t falseSuccessUndetectable = 0;
  // A card byte changed outside every write command the library sent in that call.
  std::size_t outOfRange = 0;
  std::size_t outOfRangeUndetectable = 0;
  std::size_t valueIncreases = 0;
  std::uint64_t unitsLostByTears = 0;      // 4406 value gone in deductions cut by a tear
  std::uint64_t unitsGoneInFailures = 0;   // ... in other deductions that reported a failure,
                                           // beyond the amount asked for
  std::uint64_t unitsGoneUndetectable = 0; // ... the same, in calls with undetectable corruption
  std::size_t doneButFailed = 0;           // deductions carried out whole, reported as failed
  std::size_t repeatedWrites = 0;          // a changing command sent twice by one call
  std::int64_t worstMs = 0;                // the call closest to its bound ...
  std::int64_t worstBoundMs = 1;           // ... and that bound
  std::size_t overBound = 0;
  double virtualSeconds = 0;
  std::vector<std::string> problems;       // the first few, in words

  // True when every invariant held (undetectable corruption is reported, not failed).
  bool Clean() const {
    return falseSuccess == 0 && outOfRange == 0 && valueIncreases == 0 && repeatedWrites == 0 &&
           overBound == 0 && unitsGoneInFailures == 0;
  }
};

RunReport Run(const RunConfig& config);
void PrintReport(std::FILE* out, const std::vector<RunReport>& runs);

}  // namespace zelmar::soak
