// One link exchange against a reader played from fuzzer bytes.
//
// Input: mode byte (LinkTransact, LinkSend, LinkReceive, LinkSend then LinkReceive), frame
// length byte, frame seed byte, then the reader's stream (see sim/fuzzed_reader.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "sim/link_limits.h"
#include "sim/link_timeline.h"
#include "src/link/link.h"

namespace zelmar::fuzz {
namespace {

using namespace sim::limits;
// The two limits are kept in different units, microseconds and milliseconds, and must name the
// same time; the division drops a remainder under 1000 us.
static_assert(kMaxWriteUs / 1000 == kWriteCallMs);

// The reader's byte 0x81 reads as the same code, so only its absence makes it a fault.
void CheckWriteError(zelmar::Result r, const FuzzedReader& reader) {
  const auto& sent = reader.Sent();
  // Status bytes come back negated, and 0x81 is 129, which gives −129, the value of IC_ERR_WRITE.
  // The search covers everything the reader sent, so a 0x81 anywhere in its stream excuses the
  // error.
  if (r == IC_ERR_WRITE && !reader.WriteFaults() &&
      std::find(sent.begin(), sent.end(), 0x81) == sent.end()) {
    Fail("write error without a failed write");
  }
}

// The mode byte modulo 4 is cast to these values, so another order would change what stored inputs
// exercise.
enum Mode { kTransact, kSend, kReceive, kSendReceive };

// For calls that receive: a positive result counts the data bytes in out, a negative one is a
// failure, and the guard must hold in both cases.
void CheckResponse(zelmar::Result r, const sim::LinkTimeline& timeline, const GuardedBuffer& out,
                   const char* what) {
  // Zero is impossible because a success returns at least one byte; −255 is the floor because it
  // is status byte 0xFF negated.
  if (r == 0 || r > link::kMaxData || r < -255)
    Fail(std::string(what) + ": impossible result " + std::to_string(r));
  if (!out.GuardIntact()) Fail(std::string(what) + ": wrote past the 256-byte buffer");
  if (r > 0) {
    // With r = 3, bytes 0 to 2 may have changed, while everything from index 3 on must be as it
    // was.
    if (!out.UnchangedFrom(static_cast<std::size_t>(r))) Fail(std::string(what) + ": wrote past N");
    if (!SentIntactFrame(timeline.LastResponse(), 0, out.data(), r)) {
      Fail(std::string(what) + ": success without an intact response from the reader");
    }
  }
}

}  // namespace
}  // namespace zelmar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  using namespace zelmar::fuzz;
  // Each input alone: the same clock and handle numbers as in any other run of it.
  sim::StartFresh();
  FuzzInput head(data, size);
  const Mode mode = static_cast<Mode>(head.Byte() % 4);
  // Byte 0 gives 2, 253 gives 255 and 254 wraps round to 2. The minimum of 2 covers the length
  // byte and the command byte set below.
  const std::uint8_t length = static_cast<std::uint8_t>(2 + head.Byte() % 254);  // L + 1 <= 256
  const std::uint8_t seed = head.Byte();
  std::uint8_t frame[256] = {};
  frame[0] = length;
  frame[1] = 'R';
  // The cast keeps the low 8 bits: seed 200 at i = 2 gives 274, stored as 18. Index L is left at
  // 0.
  for (int i = 2; i < length; ++i) frame[i] = static_cast<std::uint8_t>(seed + i * 37);

  sim::SimLine line("FUZZ-LINK");
  const serial::Handle handle = line.Open();
  if (handle == serial::kInvalidHandle) Fail("cannot open the simulated line");
  // Clearing after the open makes the byte count and the trace start with the exchange itself.
  line.ClearRecord();
  FuzzedReader reader(head.Rest(), head.RestSize());
  reader.Attach(line);
  // Every turn held to the link's limits and retry budgets; the whole run to its path's bound.
  sim::LinkTimeline timeline;
  timeline.Attach(line);
  // True only for the mode that receives without sending first.
  timeline.BeginCall(mode == kReceive);

  GuardedBuffer out(link::kMaxData);
  const std::uint64_t startUs = sim::NowUs();
  std::size_t byteBudget = 0;
  std::string results;  // for tracing
  const auto note = [&results](zelmar::Result r) { results += std::to_string(r) + " "; };
  switch (mode) {
    case kTransact: {
      const zelmar::Result r = link::LinkTransact(handle, frame, out.data());
      note(r);
      CheckResponse(r, timeline, out, "LinkTransact");
      CheckWriteError(r, reader);
      // The frame counts once, as L + 1 bytes, however many attempts its request takes; a second
      // copy of it would overrun the budget.
      byteBudget = kSendBytes + length + 1u + kReceiveBytes;
      break;
    }
    case kSend: {
      const zelmar::Result r = link::LinkSend(handle, frame);
      note(r);
      // A send has no data to count, so its only success is 0.
      if (r > 0 || r < -255) Fail("LinkSend: impossible result " + std::to_string(r));
      CheckWriteError(r, reader);
      byteBudget = kSendBytes + length + 1u;
      break;
    }
    case kReceive: {
      const zelmar::Result r = link::LinkReceive(handle, out.data());
      note(r);
      CheckResponse(r, timeline, out, "LinkReceive");
      byteBudget = kReceiveBytes;
      break;
    }
    case kSendReceive: {
      const zelmar::Result sent = link::LinkSend(handle, frame);
      note(sent);
      byteBudget = kSendBytes + length + 1u;
      // Only an accepted frame is followed by a receive; after a failed send the budget stays at
      // the send's share.
      if (sent == 0) {
        const zelmar::Result r = link::LinkReceive(handle, out.data());
        note(r);
        CheckResponse(r, timeline, out, "LinkReceive after LinkSend");
        byteBudget += kReceiveBytes;
      }
      break;
    }
  }

  const std::uint64_t elapsedUs = sim::NowUs() - startUs;
  const auto elapsedMs = static_cast<std::int64_t>(elapsedUs / 1000);
  timeline.EndCall(sim::NowUs(), reader.ReadFaults());
  // Any value turns the trace on, even an empty one. It is printed ahead of the checks below, so
  // it is there when one of them fails.
  if (std::getenv("ZELMAR_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "mode %d L %d: %zu host bytes, %lld ms, results %s\n",
                 static_cast<int>(mode), length, line.Written().size(),
                 static_cast<long long>(elapsedMs), results.c_str());
    std::fprintf(stderr, "  read: %s\n  host:", timeline.Reads(startUs).c_str());
    for (const auto& b : line.HostBytes())
      std::fprintf(stderr, " %02X@%llu", b.byte, static_cast<unsigned long long>(b.atUs - startUs));
    std::fprintf(stderr, "\n");
  }
  for (const std::string& v : timeline.Violations()) Fail("the link " + v);
  // Compared in microseconds, with one tick of slack converted from milliseconds; elapsedMs is
  // rounded down and serves the trace alone.
  if (elapsedUs > timeline.CallBoundUs() + kTickMs * 1000) {
    Fail("took " + std::to_string(elapsedUs) + " us of line time, its path's bound " +
         std::to_string(timeline.CallBoundUs()));
  }
  if (line.Written().size() > byteBudget) {
    Fail("wrote " + std::to_string(line.Written().size()) + " bytes, budget " +
         std::to_string(byteBudget));
  }
  // Each write call carries either one handshake byte or the whole frame: for L = 10, 1 or 11
  // bytes. A frame split over several calls fails here.
  for (const std::uint32_t n : reader.WriteSizes()) {
    if (n != 1 && n != length + 1u) Fail("a write call of " + std::to_string(n) + " bytes");
  }
  serial::Close(handle);
  return 0;
}
