// The status poll and the card-control command, byte for byte, in virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "sim/script_reader.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ReaderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetFarEnd(&script);
    handle = line.Open();
    ASSERT_NE(handle, -1);
    line.ClearRecord();
  }
  void TearDown() override {
    EXPECT_TRUE(script.Errors().empty()) << script.Errors().front();
    IC_ExitComm(handle);
  }
  std::int64_t ElapsedMs() const {
    return static_cast<std::int64_t>((sim::NowUs() - start) / 1000);
  }

  sim::ScriptedReader script;
  sim::SimLine line{"COM1"};
  ReaderHandle handle = -1;
  std::uint64_t start = sim::NowUs();
};

constexpr sim::SimLine::Purge kInputOnly = sim::SimLine::Purge::kInput;

TEST(ReaderStatus, AnswersTable) {
  const struct {
    std::uint8_t answer;
    IcResult result;
  } cases[] = {{0x86, 1}, {0x82, 0}, {0x88, 0}, {0x00, -1}, {0x55, -1}, {0x99, -1}, {0xFF, -1}};
  for (const auto& c : cases) {
    sim::ScriptedReader script;
    script.Expect({0x99}).Reply({c.answer});
    sim::SimLine line("COM1", &script);
    const ReaderHandle handle = line.Open();
    line.ClearRecord();
    EXPECT_EQ(IC_Status(handle), c.result) << int{c.answer};
    EXPECT_EQ(line.Written(), Bytes{0x99});
    EXPECT_EQ(line.Purges(), 1);
    EXPECT_EQ(line.LastPurge(), kInputOnly);
    IC_ExitComm(handle);
  }
}

TEST_F(ReaderControlTest, SilentReaderIsPolledThreeTimesThenTimesOut) {
  EXPECT_EQ(IC_Status(handle), IC_ERR_TIMEOUT);
  EXPECT_EQ(line.Written(), (Bytes{0x99, 0x99, 0x99}));
  EXPECT_EQ(line.Purges(), 3);
  EXPECT_EQ(line.LastPurge(), kInputOnly);
  EXPECT_NEAR(static_cast<double>(ElapsedMs()), 15000, 50);
  // Each poll went out after its own purge.
  const auto& bytes = line.HostBytes();
  EXPECT_GE(bytes[1].atUs - bytes[0].atUs, 5'000'000u);
  EXPECT_GE(bytes[2].atUs - bytes[1].atUs, 5'000'000u);
}

TEST_F(ReaderControlTest, LateAnswerWithinTheReadIsTaken) {
  script.Expect({0x99}).Reply({0x86}, 300);
  EXPECT_EQ(IC_Status(handle), 1);
  EXPECT_EQ(line.Written(), Bytes{0x99});
}

TEST_F(ReaderControlTest, EmptyReadStartsANewPollAfterAPurge) {
  // The port's read gives up after 5 s; 4.9 s late is still within it.
  script.Expect({0x99}).Expect({0x99}).Reply({0x82}, 4900);
  EXPECT_EQ(IC_Status(handle), 0);
  EXPECT_EQ(line.Written(), (Bytes{0x99, 0x99}));
  EXPECT_EQ(line.Purges(), 2);
}

TEST_F(ReaderControlTest, LateWritesRestartTheirOwnCounter) {
  // Two writes return after the limit: two restarts; the third poll is answered.
  line.onWrite = [](std::size_t call, std::uint32_t count) {
    return sim::WriteEffect{false, count, call < 2 ? 600'000u : 0u};
  };
  script.Expect({0x99}).Expect({0x99}).Expect({0x99}).Reply({0x86});
  EXPECT_EQ(IC_Status(handle), 1);
  EXPECT_EQ(line.Purges(), 3);
}

TEST_F(ReaderControlTest, WriteAndReadCountersAreIndependent) {
  // Two late writes, then silence: two more restarts for empty reads before the time-out.
  line.onWrite = [](std::size_t call, std::uint32_t count) {
    return sim::WriteEffect{false, count, call < 2 ? 600'000u : 0u};
  };
  EXPECT_EQ(IC_Status(handle), IC_ERR_TIMEOUT);
  EXPECT_EQ(line.Written(), Bytes(5, 0x99));
  EXPECT_EQ(line.Purges(), 5);
}

TEST_F(ReaderControlTest, ThirdLateWriteTimesOut) {
  line.onWrite = [](std::size_t, std::uint32_t count) {
    return sim::WriteEffect{false, count, 600'000u};
  };
  EXPECT_EQ(IC_Status(handle), IC_ERR_TIMEOUT);
  EXPECT_EQ(line.Written(), Bytes(3, 0x99));
}

TEST_F(ReaderControlTest, NothingWrittenIsWrittenAgainWithoutAPurge) {
  line.onWrite = [](std::size_t call, std::uint32_t count) {
    return sim::WriteEffect{false, call == 0 ? 0u : count, 0};
  };
  script.Expect({0x99}).Reply({0x88});
  EXPECT_EQ(IC_Status(handle), 0);
  EXPECT_EQ(line.WriteCalls(), 2u);
  EXPECT_EQ(line.Purges(), 1);
}

TEST_F(ReaderControlTest, PortFailuresEndThePoll) {
  line.onWrite = [](std::size_t, std::uint32_t) { return sim::WriteEffect{true, 0, 0}; };
  EXPECT_EQ(IC_Status(handle), IC_ERR_WRITE);
  line.onWrite = nullptr;
  line.onRead = [](std::size_t) { return true; };
  EXPECT_EQ(IC_Status(handle), IC_ERR_READ);
  EXPECT_EQ(IC_Status(-1), IC_ERR_WRITE);  // a handle that is no open port
}

struct ControlFrame {
  const char* what;
  IcResult(ZELMAR_CALL* call)(ReaderHandle);
  Bytes wire;
};

IcResult ZELMAR_CALL InitType2(ReaderHandle h) { return IC_InitType(h, 2); }
IcResult ZELMAR_CALL InitType7F(ReaderHandle h) { return IC_InitType(h, 0x7F); }
IcResult ZELMAR_CALL InitType17F(ReaderHandle h) { return IC_InitType(h, 0x17F); }
IcResult ZELMAR_CALL InitTypeFF(ReaderHandle h) { return IC_InitType(h, 0xFF); }
IcResult ZELMAR_CALL InitTypeNegative(ReaderHandle h) { return IC_InitType(h, -2); }

TEST(CardControl, FramesOnTheLine) {
  const ControlFrame cases[] = {
      {"down", IC_Down, {0x03, 0x54, 0x7F, 0xD6}},
      {"push out", IC_Pushout, {0x03, 0x54, 0xFF, 0x56}},
      {"type 2", InitType2, {0x03, 0x54, 0x02, 0x59}},
      {"type 0x7F", InitType7F, {0x03, 0x54, 0x7F, 0xD6}},
      {"type 0x17F", InitType17F, {0x03, 0x54, 0x7F, 0xD6}},
      {"type 0xFF", InitTypeFF, {0x03, 0x54, 0xFF, 0x56}},
      {"type -2", InitTypeNegative, {0x03, 0x54, 0xFE, 0x55}},
  };
  for (const ControlFrame& c : cases) {
    sim::ScriptedReader script;
    script.Expect({0x55}).Reply({0x00}).Expect(c.wire).Reply({0x00});
    sim::SimLine line("COM1", &script);
    const ReaderHandle handle = line.Open();
    line.ClearRecord();
    EXPECT_EQ(c.call(handle), 0) << c.what;
    Bytes expected{0x55};
    expected.insert(expected.end(), c.wire.begin(), c.wire.end());
    EXPECT_EQ(line.Written(), expected) << c.what;  // no response is read or acknowledged
    EXPECT_TRUE(script.Finished()) << c.what;
    IC_ExitComm(handle);
  }
}

TEST_F(ReaderControlTest, CardControlFailuresAreTheLinks) {
  script.Expect({0x55}).Reply({0x82}).Expect({0x55}).Reply({0x82});
  EXPECT_EQ(IC_Down(handle), -130);
  script.Expect({0x55}).Reply({0x00}).Expect({0x03, 0x54, 0x05, 0x5C}).Reply({0x91});
  EXPECT_EQ(IC_InitType(handle, 5), -0x91);
}

}  // namespace
}  // namespace zelmar
