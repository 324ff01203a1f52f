// The software reader's model of a USB adapter's latency timer, in plain numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reader/adapter_latency.h"

namespace zelmar::reader {
namespace {

struct AdapterCase {
  std::string name;
  std::uint64_t latencyUs;
  std::vector<std::uint64_t> inUs;       // wire times of the bytes
  std::vector<std::uint64_t> releaseUs;  // when each reaches the host, a full packet's
                                         // earlier bytes moved to its last one
};

std::vector<std::uint64_t> Releases(std::uint64_t latencyUs, const std::vector<std::uint64_t>& in) {
  AdapterLatency adapter(latencyUs);
  std::vector<std::uint64_t> out;
  for (const std::uint64_t at : in) {
    bool full = false;
    const std::uint64_t release = adapter.Release(at, full);
    out.push_back(release);
    if (full) {
      for (std::size_t i = 0; i < AdapterLatency::kPacketBytes; ++i)
        out[out.size() - 1 - i] = release;
    }
  }
  return out;
}

std::vector<std::uint64_t> Same(std::size_t n, std::uint64_t v) {
  return std::vector<std::uint64_t>(n, v);
}

TEST(AdapterLatency, HoldsBytesUntilTheTimerOrAFullPacket) {
  std::vector<AdapterCase> cases{
      {"no adapter: wire times", 0, {5, 1047, 2089}, {5, 1047, 2089}},
      {"a lone byte waits the whole timer", 16000, {100}, {16100}},
      {"bytes within the timer go with the first", 16000, {0, 1042, 15999}, {16000, 16000, 16000}},
      {"a byte after the timer ran out starts it again",
       1000,
       {0, 1000, 1500, 2600},
       {1000, 2000, 2000, 3600}},
  };
  // 62 bytes at once fill a packet, which goes with its last byte; the 63rd waits anew.
  std::vector<std::uint64_t> burst = Same(63, 300);
  std::vector<std::uint64_t> burstOut = Same(62, 300);
  burstOut.push_back(16300);
  cases.push_back({"a full packet goes at once", 16000, burst, burstOut});
  for (const AdapterCase& c : cases) {
    EXPECT_EQ(Releases(c.latencyUs, c.inUs), c.releaseUs) << c.name;
  }
}

}  // namespace
}  // namespace zelmar::reader
