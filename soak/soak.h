// The fault-injection soak: a mix of card calls through the real exports against the
// software reader, over a faulty wire, with the card's true state and the reader's journal
// checked after every call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "reader/card_types.h"
#include "sim/fault_wire.h"

namespace zelmar::soak {

using sim::Fault;
using Bytes = std::vector<std::uint8_t>;
using sim::FaultCounts;
using sim::FaultName;
using sim::FaultWire;
using sim::kFaultCount;

struct RunConfig {
  std::string name;
  reader::CardType card = reader::CardType::kEeprom32;
  std::uint64_t seed = 1;
  std::size_t ops = 0;     // stop after this many calls (0: no limit)
  double wallSeconds = 0;  // stop after this much real time (0: no limit)
  // Fault rates per byte, taken in turn for phases of `opsPerPhase` calls.
  std::vector<double> rates{1e-4, 1e-3, 1e-2};
  std::size_t opsPerPhase = 40;
};

// One class of call: how often it ran and what went wrong in it.
struct CallRow {
  std::size_t calls = 0;
  std::size_t succeeded = 0;
  std::size_t falseSuccess = 0;
  std::size_t falseSuccessProven = 0;
  std::size_t outOfRange = 0;
  std::size_t outOfRangeProven = 0;
  std::size_t broken = 0;          // other invariants of the class (codes, flags, values)
  std::size_t brokenProven = 0;    // ... with an undetectable fault proven
  std::uint64_t worstUs = 0;       // the call closest to its path's bound ...
  std::uint64_t worstBoundUs = 1;  // ... and that bound
};

struct RunReport {
  std::string name;
  std::uint64_t seed = 0;
  std::string card;
  std::size_t ops = 0;
  std::size_t succeeded = 0;
  FaultCounts faults{};
  // A call reported success that does not hold on the card, or returned bytes the card
  // does not hold; "undetectable" ones come with proof that a forged or replayed frame
  // passed the checksum.
  std::size_t falseSuccess = 0;
  std::size_t falseSuccessUndetectable = 0;
  // A card byte changed outside every write command the library sent in that call.
  std::size_t outOfRange = 0;
  std::size_t outOfRangeUndetectable = 0;
  std::size_t valueIncreases = 0;
  std::size_t valueIncreasesProven = 0;     // by a forged write the card took (personalising)
  std::uint64_t unitsLostByTears = 0;       // 4406 value gone in deductions cut by a tear
  std::uint64_t unitsGoneInFailures = 0;    // ... in other deductions that reported a failure,
                                            // beyond the amount asked for
  std::uint64_t unitsGoneUndetectable = 0;  // ... the same, in calls with undetectable corruption
  std::size_t doneButFailed = 0;            // deductions carried out whole, reported as failed
  // ... of them, with no read of the counter asked for after the write: after a tear, with a
  // replayed response, or after another bad byte that read as the reader's refusal.
  std::size_t unconfirmedAfterTear = 0;
  std::size_t unconfirmedProven = 0;
  std::size_t unconfirmedOther = 0;
  std::size_t repeatedWrites = 0;  // a changing command sent twice by one call
  std::uint64_t worstUs = 0;       // the call closest to its path's bound ...
  std::uint64_t worstBoundUs = 1;  // ... and that bound
  std::string worstClass;
  std::size_t overBound = 0;
  std::size_t linkRules = 0;  // a limit or retry budget of the link not kept
  std::size_t broken = 0;     // other invariants (codes, counters, flags)
  std::map<std::string, CallRow> rows;
  std::size_t cardsReplaced = 0;  // locked by a proven undetectable fault
  double virtualSeconds = 0;
  std::vector<std::string> problems;  // the first few, in words

  // True when every invariant held (undetectable corruption is reported, not failed).
  bool Clean() const {
    return falseSuccess == 0 && outOfRange == 0 && valueIncreases == 0 && repeatedWrites == 0 &&
           overBound == 0 && unitsGoneInFailures == 0 && linkRules == 0 && broken == 0;
  }
};

RunReport Run(const RunConfig& config);
void PrintReport(std::FILE* out, const std::vector<RunReport>& runs);

}  // namespace zelmar::soak
