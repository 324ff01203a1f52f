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

// Which wait of the exchange the far end draws out.
enum class Late { kAcceptance, kReady, kLastResponseByte };

// Answers one read command with 00 01 12 13; its acceptance `afterUs` after the frame, or its
// ready byte `afterUs` after the acceptance, or the response's last byte `afterUs` after the
// host answered the ready byte.
class LateFarEnd final : public sim::FarEnd {
 public:
  LateFarEnd(Late late, std::uint64_t afterUs) : late_(late), afterUs_(afterUs) {}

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
            const std::uint64_t accepted = atUs + (late_ == Late::kAcceptance ? afterUs_ : 0);
            out.Send(0x00, accepted);
            out.Send(0xAA, accepted + (late_ == Late::kReady ? afterUs_ : 0));
            state_ = State::kReadyAnswer;
          }
          break;
        case State::kReadyAnswer:
          if (b == 0x00) {
            for (const std::uint8_t r : {0x00, 0x01, 0x12}) out.Send(r, atUs);
            out.Send(0x13, atUs + (late_ == Late::kLastResponseByte ? afterUs_ : 0));
            state_ = State::kIdle;
          }
          break;
      }
    }
  }

 private:
  enum class State { kIdle, kFrame, kReadyAnswer };
  Late late_;
  std::uint64_t afterUs_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> frame_;
};

// Around each limit the far end can draw out (acceptance 1000 ms, ready byte 15000 ms,
// response 6000 ms), at every position of the call's start within a millisecond: the link
// takes some answers and gives up on the rest; wherever it took one, the checker found it in
// time.
TEST(LinkTimeline, CountsEachWaitAsTheLinkDoes) {
  const struct {
    Late late;
    std::uint64_t limitUs;
  } waits[] = {{Late::kAcceptance, 1'000'000},
               {Late::kReady, 15'000'000},
               {Late::kLastResponseByte, 6'000'000}};
  for (const auto& wait : waits) {
    int taken = 0;
    int givenUp = 0;
    for (std::uint64_t within = 0; within < 1000; within += 10) {
      for (std::uint64_t after = wait.limitUs - 100; after <= wait.limitUs + 1100; after += 15) {
        sim::SetNowUs(1'000'000 + within);
        LateFarEnd far(wait.late, after);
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
              << "wait " << static_cast<int>(wait.late) << " drawn out by " << after
              << " us: " << timeline.Violations()[0];
        }
      }
    }
    EXPECT_GT(taken, 0) << static_cast<int>(wait.late);
    EXPECT_GT(givenUp, 0) << static_cast<int>(wait.late);
  }
}

}  // namespace
}  // namespace zelmar
