// The link's time limits across the wraps of the millisecond clock: at 2^31 ms its signed
// value turns negative, at 2^32 ms it starts again from 0. Virtual time on the simulated line.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/script_reader.h"
#include "sim/sim_line.h"
#include "src/link/link.h"
#include "src/serial/ports.h"
#include "tests/support/scripted_line.h"

namespace zelmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kFrame{0x03, 0x54, 0x7F};
const Bytes kWire{0x03, 0x54, 0x7F, 0xD6};
const Bytes kResponse{0x00, 0x01, 0x42, 0x43};  // status 0, one byte 0x42, checksum

class ClockWrapTest : public test::ScriptedLine,
                      public ::testing::WithParamInterface<std::uint64_t> {
 protected:
  void SetUp() override {
    savedUs_ = sim::NowUs();
    ScriptedLine::SetUp();
  }
  void TearDown() override {
    ScriptedLine::TearDown();
    sim::SetNowUs(savedUs_);
  }
  // Puts the clock `beforeMs` ahead of the wrap under test; returns that time.
  std::uint64_t StartBeforeWrap(std::uint64_t beforeMs) {
    const std::uint64_t start = (GetParam() - beforeMs) * 1000;
    sim::SetNowUs(start);
    return start;
  }

 private:
  std::uint64_t savedUs_ = 0;
};

TEST_P(ClockWrapTest, ALateButTimelyReaderIsServedAcrossTheWrap) {
  // Every wait runs to just inside its limit and the wrap falls in the wait for 0xAA.
  const std::uint64_t start = StartBeforeWrap(7000);
  script.Expect({0x55})
      .ReplyAfterUs({0x00}, 499'000)
      .Expect(kWire)
      .ReplyAfterUs({0x00}, 999'000)
      .ReplyAfterUs({0xAA}, 14'900'000)
      .Expect({0x00})
      .Reply({0x00, 0x01}, 5000)
      .Reply({0x42, 0x43}, 900)
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_EQ(out[0], 0x42);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(line.Purges(), 1);
  EXPECT_GT(sim::NowUs(), GetParam() * 1000);
  EXPECT_NEAR(ElapsedMsSince(start), 499 + 999 + 14900 + 5900, 50);
}

TEST_P(ClockWrapTest, LimitsPassOnTimeAcrossTheWrap) {
  // A silent reader: three attempts of one read time-out each, as far from the wrap.
  std::uint64_t start = StartBeforeWrap(7000);
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), kErrTimeout);
  EXPECT_EQ(line.Written(), (Bytes{0x55, 0x55, 0x55}));
  EXPECT_NEAR(ElapsedMsSince(start), 15000, 50);

  // The reader accepts the frame, then never sends 0xAA: the 15-second wait ends with the
  // first read past it, the fourth of 5 s.
  line.ClearRecord();
  start = StartBeforeWrap(7000);
  script.Expect({0x55}).Reply({0x00}).Expect(kWire).Reply({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), kErrTimeout);
  EXPECT_NEAR(ElapsedMsSince(start), 20000, 50);
}

TEST_P(ClockWrapTest, AGoAheadAfterItsLimitStartsANewAttemptAcrossTheWrap) {
  StartBeforeWrap(300);
  script.Expect({0x55}).Reply({0x00}, 600).Expect({0x55}).Reply({0x00}).Expect(kWire).Reply({0x00});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), 0);
  EXPECT_EQ(line.Purges(), 2);
}

TEST_P(ClockWrapTest, DelayEndsOnTimeAcrossTheWrap) {
  const std::uint64_t start = StartBeforeWrap(100);
  link::DelayMs(*serial::Find(handle), 300);
  EXPECT_GE(ElapsedMsSince(start), 299);
  EXPECT_LT(ElapsedMsSince(start), 302);
}

INSTANTIATE_TEST_SUITE_P(Wraps, ClockWrapTest,
                         ::testing::Values(std::uint64_t{1} << 31, std::uint64_t{1} << 32),
                         [](const ::testing::TestParamInfo<std::uint64_t>& wrap) {
                           return wrap.param == (std::uint64_t{1} << 31) ? "At2To31Ms"
                                                                         : "At2To32Ms";
                         });

// The real ports' poll and select waits count down on the same wrapping clock: a limit that
// spans either wrap is as long as any other, and never a negative or endless wait.
TEST(PortDeadline, CountsAcrossTheWraps) {
  constexpr std::int32_t kBeforeSignWrap = INT32_MAX - 100;  // 2^31 ms - 101
  constexpr std::int32_t kBeforeZeroWrap = -101;             // 2^32 ms - 101
  const struct {
    std::int32_t start;
    std::uint32_t limit;
    std::int32_t now;
    int left;
  } cases[] = {
      {0, 5000, 0, 5000},
      {0, 5000, 4999, 1},
      {0, 5000, 5000, 0},
      {0, 5000, 9000, 0},
      {kBeforeSignWrap, 5000, kBeforeSignWrap + 100, 4900},
      {kBeforeSignWrap, 5000, INT32_MIN + 1000, 3899},  // 1101 ms after the start
      {kBeforeSignWrap, 5000, INT32_MIN + 5000, 0},
      {kBeforeZeroWrap, 5000, 1000, 3899},
      {kBeforeZeroWrap, 5000, 4899, 0},
      {kBeforeZeroWrap, 0, kBeforeZeroWrap, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.limit) + " at " +
                 std::to_string(c.now));
    EXPECT_EQ(serial::RemainingMs(c.start, c.limit, c.now), c.left);
  }
}

}  // namespace
}  // namespace zelmar
