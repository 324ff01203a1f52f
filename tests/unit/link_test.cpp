// The link protocol, byte for byte, against scripted readers in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/script_reader.h"
#include "sim/sim_line.h"
#include "src/link/link.h"
#include "tests/support/bytes.h"
#include "tests/support/scripted_line.h"

namespace zelmar {
namespace {

using test::Bytes;
using test::Concat;
using test::ResponseFrame;

// The first byte is the frame's length, counting itself but not the checksum. The link appends the
// checksum on its own: 0x03 + 0x54 + 0x7F = 0xD6, the last byte of kWire.
const Bytes kFrame{0x03, 0x54, 0x7F};
const Bytes kWire{0x03, 0x54, 0x7F, 0xD6};

using LinkTest = test::ScriptedLine;

TEST(FrameChecksum, DropsTheCarryOutOfTheLowByte) {
  const Bytes down{0x03, 0x54, 0x7F};
  const Bytes push{0x03, 0x54, 0xFF};
  EXPECT_EQ(link::FrameChecksum(down.data(), 3) & 0xFF, 0xD6);
  // 0x03 + 0x54 + 0xFF = 0x156, of which only 0x56 goes on the wire.
  EXPECT_EQ(link::FrameChecksum(push.data(), 3) & 0xFF, 0x56);
  EXPECT_EQ(link::FrameChecksum(push.data(), 0), 0);
  const Bytes full(300, 0xFF);
  // The sum itself is kept to 16 bits: 300 * 255 = 76500 comes out as 10964.
  EXPECT_EQ(link::FrameChecksum(full.data(), 300), (300 * 0xFF) & 0xFFFF);
}

TEST_F(LinkTest, TransactDeliversTheResponseAndAcknowledgesIt) {
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, {0x12}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(line.Written(), Concat({{0x55}, kWire, {0x00}, {0x00}}));
}

TEST_F(LinkTest, LengthByteZeroMeans256DataBytes) {
  Bytes data(256);
  for (int i = 0; i < 256; ++i)
    data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x5A);
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, data))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 256);
  EXPECT_EQ(Bytes(out, out + 256), data);
}

TEST_F(LinkTest, ReadyBytesBeforeTheStatusAreDroppedAfterItKept) {
  // 0xAA 0xAA before the frame: dropped; the status byte 0xAA... is not, so use it as data.
  const Bytes frame = ResponseFrame(0, {0xAA, 0x01});
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(Concat({{0xAA, 0xAA}, frame}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 2);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0x01);
}

TEST_F(LinkTest, GoAheadOfReadyIsAnsweredThenTheFrameFollows) {
  script.Expect({0x55})
      .Reply({0xAA})
      .Expect(Concat({{0x00}, kWire}))
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, {0x07}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, FirstBusyPausesAndRetriesSecondEndsTheCall) {
  script.Expect({0x55})
      .Reply({0x82})
      .Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, {0x01}))
      .Expect({0x00});
  const std::uint64_t start = sim::NowUs();
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_GE(ElapsedMsSince(start), 299);
  EXPECT_EQ(line.Purges(), 2);
}

TEST_F(LinkTest, SecondBusyEndsWithLengthError) {
  script.Expect({0x55}).Reply({0x82}).Expect({0x55}).Reply({0x82});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), IC_ERR_LENGTH);
  EXPECT_EQ(line.Written(), (Bytes{0x55, 0x55}));
}

TEST_F(LinkTest, RefusalBytesEndTheCallNegated) {
  script.Expect({0x55}).Reply({0x01});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), -1);
  EXPECT_EQ(line.Written(), Bytes{0x55});
}

TEST_F(LinkTest, RefusalOfTheFrameEndsTheCallNegated) {
  script.Expect({0x55}).Reply({0x00}).Expect(kWire).Reply({0x87});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), IC_ERR_PARAM);
}

TEST_F(LinkTest, LateGoAheadStartsANewAttempt) {
  // 600 ms is over the 500 ms limit, so this go-ahead does not count and the request is repeated.
  // The frame must still go out only once.
  script.Expect({0x55}).Reply({0x00}, 600).Expect({0x55}).Reply({0x00}).Expect(kWire).Reply({0x00});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), 0);
  EXPECT_EQ(line.Written(), Concat({{0x55, 0x55}, kWire}));
  EXPECT_EQ(line.Purges(), 2);
}

TEST_F(LinkTest, GoAheadJustInTimeIsTaken) {
  // The limit passes only when more than 500 ms have gone.
  script.Expect({0x55}).ReplyAfterUs({0x00}, 499'000).Expect(kWire).Reply({0x00});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), 0);
  EXPECT_EQ(line.Purges(), 1);
}

TEST_F(LinkTest, SilentReaderGetsThreeRequestsThenTimesOut) {
  const std::uint64_t start = sim::NowUs();
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), IC_ERR_TIMEOUT);
  EXPECT_EQ(line.Written(), (Bytes{0x55, 0x55, 0x55}));
  EXPECT_EQ(line.Purges(), 3);
  EXPECT_NEAR(ElapsedMsSince(start), 15000, 50);
}

TEST_F(LinkTest, OneWrongChecksumIsAskedForAgain) {
  Bytes bad = ResponseFrame(0, {0x42});
  bad.back() ^= 0xFF;
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(bad)
      .Expect({0x01})
      .Reply({0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, {0x42}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_EQ(out[0], 0x42);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, TwoWrongChecksumsEndWithReadError) {
  Bytes bad = ResponseFrame(0, {0x42});
  bad.back() ^= 0xFF;
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(bad)
      .Expect({0x01})
      .Reply({0xAA})
      .Expect({0x00})
      .Reply(bad)
      .Expect({0x01, 0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), IC_ERR_READ);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, AfterARequestTimeOutOneWrongChecksumEndsTheCall) {
  Bytes bad = ResponseFrame(0, {0x42});
  bad.back() ^= 0xFF;
  // The first request byte's write returns after 600 ms: a time-out even though it went out.
  line.onWrite = [](std::size_t call, std::uint32_t count) {
    return sim::WriteEffect{false, count, call == 0 ? 600'000u : 0u};
  };
  script.Expect({0x55})
      .Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(bad)
      .Expect({0x01, 0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), IC_ERR_READ);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, NonZeroStatusStillCopiesDataAndAcknowledges) {
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0x05, {0x33, 0x44}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), -5);
  EXPECT_EQ(out[0], 0x33);
  EXPECT_EQ(out[1], 0x44);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, ShortFrameWriteFails) {
  line.onWrite = [](std::size_t call, std::uint32_t count) {
    return sim::WriteEffect{false, call == 1 ? 2u : count, 0};
  };
  script.Expect({0x55}).Reply({0x00});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), IC_ERR_FAIL);
}

TEST_F(LinkTest, PortFailuresEndTheCallAtOnce) {
  line.onWrite = [](std::size_t, std::uint32_t) { return sim::WriteEffect{true, 0, 0}; };
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), IC_ERR_WRITE);
  line.onWrite = nullptr;
  line.onRead = [](std::size_t) { return true; };
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), IC_ERR_READ);
}

TEST_F(LinkTest, SendLeavesLaterBytesForReceive) {
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0x77, 0xAA})
      .Expect({0x00})
      .Reply(ResponseFrame(0, {0x99}))
      .Expect({0x00});
  EXPECT_EQ(link::LinkSend(handle, kFrame.data()), 0);
  EXPECT_EQ(line.Written(), Concat({{0x55}, kWire}));
  EXPECT_EQ(link::LinkReceive(handle, out), 1);
  EXPECT_EQ(out[0], 0x99);
  EXPECT_TRUE(script.Finished());
}

TEST_F(LinkTest, ReceiveOnASilentLineWritesNothingAndTimesOut) {
  const std::uint64_t start = sim::NowUs();
  EXPECT_EQ(link::LinkReceive(handle, out), IC_ERR_TIMEOUT);
  EXPECT_TRUE(line.Written().empty());
  const std::int64_t elapsed = ElapsedMsSince(start);
  EXPECT_GT(elapsed, 15000);
  EXPECT_LE(elapsed, 20100);
}

TEST_F(LinkTest, PurgeKeepsTheOutputQueueSoTheLastAckIsNotLost) {
  for (int i = 0; i < 2; ++i) {
    script.Expect({0x55})
        .Reply({0x00})
        .Expect(kWire)
        .Reply({0x00, 0xAA})
        .Expect({0x00})
        .Reply(ResponseFrame(0, {0x10}))
        .Expect({0x00});
  }
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), out), 1);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(line.LastPurge(), sim::SimLine::Purge::kInput);
}

TEST_F(LinkTest, GarbageAndOverlongResponsesStayInBounds) {
  // A length byte of 3 followed by more bytes than that: only N + 3 are taken.
  Bytes noisy = ResponseFrame(0, {1, 2, 3});
  noisy.insert(noisy.end(), 400, 0xEE);
  script.Expect({0x55})
      .Reply({0x00})
      .Expect(kWire)
      .Reply({0x00, 0xAA})
      .Expect({0x00})
      .Reply(noisy)
      .Expect({0x00});
  std::uint8_t guarded[256 + 16];
  std::fill(std::begin(guarded), std::end(guarded), 0xC3);
  EXPECT_EQ(link::LinkTransact(handle, kFrame.data(), guarded), 3);
  for (int i = 256; i < 256 + 16; ++i) EXPECT_EQ(guarded[i], 0xC3);
}

// The busy pause: the time it must take, with the processor given up in between. A busy
// wait would look at the clock some 30,000 times (one 10 us step a look); a pause, a few.
TEST(DelayMs, WaitsAtLeastTheTimeWithoutSpinning) {
  sim::SimLine line{"COM1"};
  const ReaderHandle handle = line.Open();
  ASSERT_NE(handle, -1);
  const std::uint64_t start = sim::NowUs();
  const std::uint64_t looks = sim::ClockLooks();
  link::DelayMs(*serial::Find(handle), 300);
  EXPECT_GE(sim::NowUs() - start, 299'000u);
  EXPECT_LT(sim::NowUs() - start, 302'000u);
  EXPECT_LT(sim::ClockLooks() - looks, 10u);
  IC_ExitComm(handle);
}

}  // namespace
}  // namespace zelmar
