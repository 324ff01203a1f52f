/*
 * Plays a scripted byte stream as the reader's side of the line, without looking at what the host
 * wrote. Attach installs the port hooks and plays the first stretch; after that, each host write
 * resumes Play where the input stopped. Play sends bytes and files faults under absolute call
 * numbers, which the hooks look up when those calls happen.
 */
#include "sim/fuzzed_reader.h"

#include <algorithm>

#include "src/link/link.h"

namespace zelmar::sim {

void FuzzedReader::Attach(SimLine& line) {
  line_ = &line;
  line.SetFarEnd(this);
  line.onRead = [this](std::size_t call) {
    const bool fail = call >= endOfFile_ || failReads_.count(call) != 0;
    readFaults_ = readFaults_ || fail;
    return fail;
  };
  line.onWrite = [this](std::size_t call, std::uint32_t count) {
    writeSizes_.push_back(count);
    WriteEffect effect;
    effect.written = count;
    if (failWrites_.count(call) != 0) {
      effect.fail = true;
      // A scheduled failure wins over a size or delay effect on the same call.
      writeFaults_ = true;
    } else if (const auto it = effects_.find(call); it != effects_.end()) {
      effect.written = std::min(count, it->second.most);
      effect.takesUs = it->second.takesUs;
      // A call that is only delayed sets this flag too, even if it took every byte.
      shortWrites_ = shortWrites_ || effect.written < count || effect.takesUs != 0;
    }
    return effect;
  };
  // What the reader has on the line before the library's first byte.
  struct Direct final : LineOutput {
    explicit Direct(SimLine& l) : simLine(l) {}
    void Send(std::uint8_t byte, std::uint64_t atUs) override { simLine.Inject({byte}, atUs); }
    SimLine& simLine;
  } direct(line);
  Play(NowUs(), direct);
}

void FuzzedReader::OnHostBytes(const std::uint8_t*, std::size_t, std::uint64_t atUs,
                               LineOutput& out) {
  Play(atUs, out);
}

void FuzzedReader::Play(std::uint64_t atUs, LineOutput& out) {
  // Pauses add up within one stretch only; the next one starts from its own write's time.
  std::uint64_t t = atUs;
  // Counts of calls made so far; inside a write call that call is already counted.
  const std::size_t reads = line_->ReadCalls();
  const std::size_t writes = line_->WriteCalls();
  while (!in_.Done()) {
    std::uint8_t b = in_.Byte();
    if (b == kEscape) {
      switch (in_.Byte() % 8) {
        case 0: return;
        case 1: t += in_.Byte() * 4'000ull; continue;
        case 2: t += in_.Byte() * 100'000ull; continue;
        case 3: failReads_.insert(reads + in_.Byte() % 32); continue;
        // The earliest end of file stands; a later mark cannot postpone it.
        case 4: endOfFile_ = std::min(endOfFile_, reads + in_.Byte() % 32); continue;
        case 5: failWrites_.insert(writes + in_.Byte() % 8); continue;
        case 6: {
          const std::size_t call = writes + in_.Byte() % 8;
          const std::uint32_t most = in_.Byte();
          // The cap matters only at the top: 255 * 20 ms is 5100 ms, cut to 5000.
          const std::uint64_t takes = std::min<std::uint64_t>(in_.Byte() * 20'000ull, kMaxWriteUs);
          effects_[call] = Effect{most, takes};
          continue;
        }
        default: break;  // a literal 0xFE
      }
    }
    sent_.push_back(b);
    out.Send(b, t);
  }
}

bool SentIntactFrame(const std::vector<std::uint8_t>& turn, std::uint8_t status,
                     const std::uint8_t* data, int count) {
  const std::size_t n = static_cast<std::size_t>(count);
  std::size_t at = 0;
  while (at < turn.size() && turn[at] == 0xAA) ++at;
  // This exact size check also keeps the indexing below within the turn.
  if (turn.size() != at + n + 3) return false;
  // A count of 256 matches a length byte of 0.
  if (turn[at] != status || turn[at + 1] != static_cast<std::uint8_t>(count & 0xFF)) return false;
  if (!std::equal(data, data + n, turn.begin() + static_cast<std::ptrdiff_t>(at + 2))) return false;
  const auto sum = static_cast<std::uint8_t>(
      link::FrameChecksum(turn.data() + at, static_cast<std::uint16_t>(n + 2)));
  return sum == turn[at + n + 2];
}

}  // namespace zelmar::sim
