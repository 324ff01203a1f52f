// The soak's checker of the link's time limits agrees with the link: a response the link took
// within its limit, as its millisecond clock counts it, is never reported as late.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/link_timeline.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

// Answers one read command with 00 01 12 13, its last byte `lastByteAfterUs` after the host
// answered the ready byte.
class LateLastByte final : public sim::FarEnd {
 public:
  explicit LateLastByte(std::uint64_t lastByteAfterUs) : lastByteAfterUs_(lastByteAfterUs) {}

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   sim::LineOutput& out) override {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = data[i];
      switch (state_) {
        case State::kIdle:
          if (b == 0x55) {
            out.Send(0x00, atUs);
            frame_.clear();
            state_ = State::kFrame;
          }
          break;
        case State::kFrame:
          frame_.push_back(b);
          if (frame_.size() == static_cast<std::size_t>(frame_[0]) + 1u) {
            out.Send(0x00, atUs);
            out.Send(0xAA, atUs);
            state_ = State::kReadyAnswer;
          }
          break;
        case State::kReadyAnswer:
          if (b == 0x00) {
            for (const std::uint8_t r : {0x00, 0x01, 0x12}) out.Send(r, atUs);
            out.Send(0x13, atUs + lastByteAfterUs_);
            state_ = State::kIdle;
          }
          break;
      }
    }
  }

 private:
  enum class State { kIdle, kFrame, kReadyAnswer };
  std::uint64_t lastByteAfterUs_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> frame_;
};

// Around the 6000 ms response limit, at every position of the call's start within a
// millisecond: the link takes some responses and gives up on the rest; wherever it took one,
// the checker found it in time.
TEST(LinkTimeline, CountsTheResponseLimitAsTheLinkDoes) {
  int taken = 0;
  int givenUp = 0;
  for (std::uint64_t within = 0; within < 1000; within += 10)
  for (std::uint64_t after = 5'999'900; after <= 6'001'100; after += 15) {
    sim::SetNowUs(1'000'000 + within);
    LateLastByte far(after);
    sim::SimLine line{"TIMELINE", &far};
    sim::LinkTimeline timeline;
    timeline.Attach(line);
    const ReaderHandle handle = line.Open();
    ASSERT_NE(handle, -1);
    timeline.BeginCall();
    unsigned char byte = 0;
    const IcResult r = IC_Read(handle, 0, 1, &byte);
    timeline.EndCall(sim::NowUs(), false);
    IC_ExitComm(handle);
    ASSERT_TRUE(r == 0 || r == IC_ERR_TIMEOUT) << r;
    (r == 0 ? taken : givenUp) += 1;
    if (r == 0) {
      EXPECT_TRUE(timeline.Violations().empty())
          << "last byte " << after << " us after the ready answer: " << timeline.Violations()[0];
    }
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(givenUp, 0);
}

}  // namespace
}  // namespace zelmar
