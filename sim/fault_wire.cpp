#include "sim/fault_wire.h"

#include <algorithm>

namespace zelmar::sim {
namespace {

constexpr std::uint8_t kRequest = 0x55;
constexpr std::uint8_t kReady = 0xAA;
// A write call that takes just under or over the byte (500 ms) and frame (1000 ms) limits.
constexpr std::uint64_t kSlowWriteMs[] = {490, 510, 990, 1010};
constexpr std::size_t kKeptBytes = 1024;  // of the call before, for frames that span two calls

bool Contains(const Bytes& haystack, const std::uint8_t* needle, std::size_t count) {
  return std::search(haystack.begin(), haystack.end(), needle, needle + count) != haystack.end();
}
Bytes Tail(const Bytes& bytes) {
  return Bytes(bytes.end() - static_cast<std::ptrdiff_t>(std::min(bytes.size(), kKeptBytes)),
               bytes.end());
}
// Delays around the link's limits: go-ahead and handshake writes (500 ms), acceptance
// (1000 ms), the port's read time-out (5000 ms), the response (6000 ms), the ready byte
// (15000 ms); each just under and just over.
constexpr std::uint64_t kLateMs[] = {490, 510, 990, 1010, 4990, 5010, 5990, 6010, 14990, 15010};

}  // namespace

const char* FaultName(Fault fault) {
  static constexpr const char* kNames[kFaultCount] = {
      "drop",  "duplicate",   "bit flip",    "noise",      "sum kept",  "late",
      "stale", "read error",  "end of file", "tear",       "4406 tear", "bad sum",
      "busy",  "short reply", "slow write",  "slow reader"};
  return kNames[static_cast<std::size_t>(fault)];
}

void FaultWire::Attach(SimLine& line) {
  line.SetFarEnd(this);
  line.onRead = [this](std::size_t) {
    if (endOfFile_) return true;
    if (Roll(rate / 8)) {
      Count(Fault::kReadError);
      return true;
    }
    if (Roll(rate / 16)) {
      Count(Fault::kEndOfFile);
      endOfFile_ = true;
      return true;
    }
    return false;
  };
  line.onWrite = [this](std::size_t, std::uint32_t count) {
    WriteEffect effect;
    effect.written = count;
    if (Roll(rate)) {
      Count(Fault::kSlowWrite);
      effect.takesUs = kSlowWriteMs[Below(sizeof kSlowWriteMs / sizeof kSlowWriteMs[0])] * 1000;
    }
    return effect;
  };
}

namespace {

// A response frame at `at` of `stream` (status, length, data, a sum that holds): its data
// count, or 0.
std::size_t FrameAt(const Bytes& stream, std::size_t at) {
  if (at + 3 > stream.size()) return 0;
  const std::size_t n = stream[at + 1] == 0 ? 256 : stream[at + 1];
  if (at + n + 3 > stream.size()) return 0;
  unsigned sum = 0;
  for (std::size_t k = at; k < at + n + 2; ++k) sum += stream[k];
  return static_cast<std::uint8_t>(sum) == stream[at + n + 2] ? n : 0;
}

// The call returned the frame's data, or a part of it (a read of flags from the middle).
bool Returned(const std::uint8_t* data, std::size_t n, const std::uint8_t* got, std::size_t count) {
  if (std::search(got, got + count, data, data + std::min(n, count)) != got + count) return true;
  return count <= n && std::search(data, data + n, got, got + count) != data + n;
}

}  // namespace

bool FaultWire::ForgedOrReplayedResponse(const std::uint8_t* got, std::size_t count) const {
  Bytes seen = deliveredBefore_;
  seen.insert(seen.end(), delivered_.begin(), delivered_.end());
  Bytes sent = sentBefore_;
  sent.insert(sent.end(), sent_.begin(), sent_.end());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != kReady) continue;
    std::size_t at = i + 1;
    while (at < seen.size() && seen[at] == kReady) ++at;
    if (at + 2 > seen.size()) break;
    const std::size_t n = FrameAt(seen, at);
    if (n == 0) continue;
    const std::uint8_t* frame = seen.data() + at;
    const bool forged = !Contains(sent, frame, n + 3);
    const bool repeated =
        std::search(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(at), frame,
                    frame + n + 3) != seen.begin() + static_cast<std::ptrdiff_t>(at);
    if (!forged && !repeated) continue;
    if (got == nullptr || Returned(frame + 2, n, got, count)) return true;
  }
  // A stale replay's frame, wherever it landed among the reader's own bytes: the line hands
  // the host what is due in the order it falls due, which need not be the order above, and
  // the replayed frame's original may lie further back than the bytes kept.
  for (const Bytes* replayed : {&replayedBefore_, &replayed_}) {
    for (std::size_t at = 0; at < replayed->size(); ++at) {
      const std::size_t n = FrameAt(*replayed, at);
      if (n != 0 && (got == nullptr || Returned(replayed->data() + at + 2, n, got, count)))
        return true;
    }
  }
  return false;
}

void FaultWire::BeginCall() {
  frames_.clear();
  staleBefore_ = staleReplayed_;
  staleReplayed_ = false;
  replayedBefore_ = std::move(replayed_);
  replayed_.clear();
  writes_.clear();
  deliveredBefore_ = Tail(delivered_);
  delivered_.clear();
  sentBefore_ = Tail(sent_);
  sent_.clear();

  call_ = {};
  endOfFile_ = false;
}

void FaultWire::Count(Fault fault) {
  ++call_[static_cast<std::size_t>(fault)];
  ++total_[static_cast<std::size_t>(fault)];
}

Bytes FaultWire::Mangle(const std::uint8_t* data, std::size_t count) {
  Bytes bytes;
  bytes.reserve(count + 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = data[i];
    if (!Roll(rate)) {
      bytes.push_back(b);
      continue;
    }
    switch (Below(4)) {
      case 0: Count(Fault::kDrop); break;
      case 1:
        Count(Fault::kDuplicate);
        bytes.push_back(b);
        bytes.push_back(b);
        break;
      case 2:
        Count(Fault::kBitFlip);
        bytes.push_back(static_cast<std::uint8_t>(b ^ (1u << Below(8))));
        break;
      default:
        Count(Fault::kNoise);
        bytes.push_back(static_cast<std::uint8_t>(Below(256)));
        bytes.push_back(b);
        break;
    }
  }
  return bytes;
}

void FaultWire::OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                            LineOutput& out) {
  out_ = &out;
  // A turn of the line ends when the host writes again.
  if (burst_.size() >= 3) lastResponse_ = burst_;
  burst_.clear();
  lateUs_ = 0;

  Bytes bytes(data, data + count);
  if (count > 1) frames_.push_back(bytes);
  if (count > 0) writes_.emplace_back(data[0], count > 1 ? data[1] : 0);
  if (count > 3 && Roll(rate * 4)) {
    // Two bytes after the length byte move by +k and -k: the sum, and so the checksum, holds.
    const std::size_t i = 1 + Below(count - 2);
    std::size_t j = 1 + Below(count - 3);
    if (j >= i) ++j;
    const auto k = static_cast<std::uint8_t>(1 + Below(255));
    bytes[i] = static_cast<std::uint8_t>(bytes[i] + k);
    bytes[j] = static_cast<std::uint8_t>(bytes[j] - k);
    Count(Fault::kSumKept);
  }
  if (count == 1 && data[0] == kRequest && !lastResponse_.empty() && Roll(rate * 4)) {
    Count(Fault::kStale);
    staleReplayed_ = true;
    replayed_.insert(replayed_.end(), lastResponse_.begin(), lastResponse_.end());
    for (const std::uint8_t b : lastResponse_) Deliver(b, atUs + 2000);
  }
  bytes = Mangle(bytes.data(), bytes.size());
  if (!bytes.empty()) reader_.OnHostBytes(bytes.data(), bytes.size(), atUs, *this);
}

void FaultWire::Send(std::uint8_t byte, std::uint64_t atUs) {
  burst_.push_back(byte);
  sent_.push_back(byte);
  if (!Roll(rate)) {
    Deliver(byte, atUs + lateUs_);
    return;
  }
  switch (Below(5)) {
    case 0: Count(Fault::kDrop); return;
    case 1:
      Count(Fault::kDuplicate);
      Deliver(byte, atUs + lateUs_);
      Deliver(byte, atUs + lateUs_);
      return;
    case 2:
      Count(Fault::kBitFlip);
      Deliver(static_cast<std::uint8_t>(byte ^ (1u << Below(8))), atUs + lateUs_);
      return;
    case 3:
      Count(Fault::kNoise);
      Deliver(static_cast<std::uint8_t>(Below(256)), atUs + lateUs_);
      Deliver(byte, atUs + lateUs_);
      return;
    default:
      Count(Fault::kLate);
      lateUs_ += kLateMs[Below(sizeof kLateMs / sizeof kLateMs[0])] * 1000;
      Deliver(byte, atUs + lateUs_);
      return;
  }
}

void FaultWire::Deliver(std::uint8_t byte, std::uint64_t atUs) {
  delivered_.push_back(byte);
  if (out_ != nullptr) out_->Send(byte, atUs);
}

}  // namespace zelmar::sim
