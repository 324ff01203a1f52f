// A faulty wire between the simulated line and the software reader: it loses, repeats,
// flips and invents bytes in both directions, corrupts frames so that their checksum still
// holds, makes the reader's bytes late around the link's limits, replays a stale response
// after a restart, and fails the port's reads. Every fault is counted by class.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/far_end.h"
#include "sim/sim_line.h"

namespace zelmar::sim {

enum class Fault : std::uint8_t {
  kDrop,        // a byte lost
  kDuplicate,   // a byte sent twice
  kBitFlip,     // one bit of a byte inverted
  kNoise,       // a byte that nobody sent
  kSumKept,     // +k and -k on two bytes of a frame: the checksum still holds
  kLate,        // a reader byte just under or over one of the link's limits
  kStale,       // an earlier response arrives again after the host restarts
  kReadError,   // a read call of the port fails
  kEndOfFile,   // the port reads end of file for the rest of the call
  kTear,        // the card loses power during a write
  kTear4406,    // ... during a 4406 deduction, between a stage's loss and the refill
  kBadSum,      // the reader sends a response with a wrong checksum
  kBusy,        // the reader answers the request byte with 0x82 or 0xAA
  kShort,       // the reader sends fewer data bytes than asked, with a checksum that fits
  kSlowWrite,   // a write call of the port takes just under or over one of the link's limits
  kSlowReader,  // the reader takes just under or over a step's limit to answer
  kCount
};
inline constexpr std::size_t kFaultCount = static_cast<std::size_t>(Fault::kCount);
const char* FaultName(Fault fault);

using FaultCounts = std::array<std::size_t, kFaultCount>;
using Bytes = std::vector<std::uint8_t>;

class FaultWire final : public FarEnd, private LineOutput {
 public:
  FaultWire(FarEnd& reader, std::uint64_t seed) : reader_(reader), rng_(seed) {}

  // Puts the wire between this line and the reader.
  void Attach(SimLine& line);

  // Probability of a fault per byte (each byte fault class gets a share) and per frame.
  double rate = 0;

  // Per call: the frames the library wrote (as it wrote them, before any corruption) and the
  // faults that fired.
  void BeginCall();
  const std::vector<Bytes>& LibraryFrames() const { return frames_; }
  // Each write of the library in this call, by its first two bytes (a request byte: 0x55, 0).
  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& LibraryWrites() const {
    return writes_;
  }
  const FaultCounts& CallFaults() const { return call_; }
  const FaultCounts& TotalFaults() const { return total_; }
  void Count(Fault fault);
  bool Roll(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::uint64_t Below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   LineOutput& out) override;

  // Proof that a wrong result could not be seen: where the link takes a response (after a
  // ready byte) the host was handed a frame that passes the 8-bit sum and that the reader
  // never sent (computed), or a whole earlier response again (replayed by the wire, or resent
  // by the reader after a mangled ACK), in this call or the one before (a frame can span two
  // calls, and late bytes of one call are read in the next). With `got`, the frame's data
  // and the bytes the call returned must overlap: one holds the other.
  bool ForgedOrReplayedResponse(const std::uint8_t* got, std::size_t count) const;
  // An earlier response was replayed whole in this call or the one before: its bytes can
  // stand in for any handshake byte (a go-ahead, an acceptance or refusal).
  bool StaleReplayed() const { return staleReplayed_ || staleBefore_; }

 private:
  void Send(std::uint8_t byte, std::uint64_t atUs) override;  // from the reader
  void Deliver(std::uint8_t byte, std::uint64_t atUs);
  // Byte faults on a run of bytes; returns what goes on.
  Bytes Mangle(const std::uint8_t* data, std::size_t count);

  FarEnd& reader_;
  std::mt19937_64 rng_;
  LineOutput* out_ = nullptr;
  std::uint64_t lateUs_ = 0;  // added to every later reader byte of this turn
  Bytes burst_;               // what the reader sent in this turn of the line
  Bytes lastResponse_;        // the last turn that looked like a response frame
  bool endOfFile_ = false;
  std::vector<Bytes> frames_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> writes_;
  bool staleReplayed_ = false;
  bool staleBefore_ = false;
  Bytes replayed_;  // the stale responses replayed in this call, and in the one before
  Bytes replayedBefore_;
  Bytes delivered_;  // what reached the host in this call, and in the one before
  Bytes deliveredBefore_;
  Bytes sent_;  // what the reader sent in this call, and in the one before
  Bytes sentBefore_;

  FaultCounts call_{};
  FaultCounts total_{};
};

}  // namespace zelmar::sim
