// The fuzzed far end: the reader's side of a simulated line, played from fuzzer bytes.
//
// The input is a byte stream the reader sends. Each host write releases the stream up to the
// next "wait" mark, so a run follows the library's turns of the line. 0xFE escapes a control
// byte; what follows it (modulo 8) says:
//   0 wait for the host's next write      4 k: end of file from the k-th read from now on
//   1 b: pause b * 4 ms                   5 k: the k-th write call from now fails
//   2 b: pause b * 100 ms (time-outs)     6 k m t: the k-th write call hands over at most m
//   3 k: the k-th read from now fails          bytes and takes t * 20 ms (at most 5000 ms)
//   7 a literal 0xFE
// Bytes before the first wait mark are on the line before the library begins (stale bytes;
// the opening purge drops those that have arrived, paused ones come later).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/far_end.h"
#include "sim/sim_line.h"

namespace zelmar::sim {

inline constexpr std::uint8_t kEscape = 0xFE;
// The longest a single write call of the simulated port may take (the port's write time-out).
inline constexpr std::uint64_t kMaxWriteUs = 5'000'000;

// Consumes an input from the front; missing bytes read as 0.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int32_t Slot() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  bool Done() const { return pos_ >= size_; }
  const std::uint8_t* Rest() const { return data_ + pos_; }
  std::size_t RestSize() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class FuzzedReader final : public FarEnd {
 public:
  FuzzedReader(const std::uint8_t* data, std::size_t size) : in_(data, size) {}

  // Wires the read and write faults into the line and plays the stream up to its first mark.
  void Attach(SimLine& line);
  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   LineOutput& out) override;

  // Everything the reader sent, in order.
  const std::vector<std::uint8_t>& Sent() const { return sent_; }
  bool ReadFaults() const { return readFaults_; }
  bool WriteFaults() const { return writeFaults_; }
  bool ShortWrites() const { return shortWrites_; }
  // Sizes of the host's write calls, in order.
  const std::vector<std::uint32_t>& WriteSizes() const { return writeSizes_; }

 private:
  struct Effect {
    std::uint32_t most;
    std::uint64_t takesUs;
  };
  void Play(std::uint64_t atUs, LineOutput& out);

  FuzzInput in_;
  SimLine* line_ = nullptr;
  std::vector<std::uint8_t> sent_;
  std::set<std::size_t> failReads_;
  std::size_t endOfFile_ = SIZE_MAX;
  std::set<std::size_t> failWrites_;
  std::map<std::size_t, Effect> effects_;
  std::vector<std::uint32_t> writeSizes_;
  bool readFaults_ = false;
  bool writeFaults_ = false;
  bool shortWrites_ = false;
};

// True when the bytes of one turn, as the host read them for a response, are exactly an
// intact response frame (status, N, data, checksum) with this status and these data bytes,
// after any repeated 0xAA.
bool SentIntactFrame(const std::vector<std::uint8_t>& turn, std::uint8_t status,
                     const std::uint8_t* data, int count);

}  // namespace zelmar::sim
