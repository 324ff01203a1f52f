// Protection memory: the four calls' frames, exchanges, checks and bounded replies.
#include "tests/support/memory_fixture.h"

namespace zelmar::test {
namespace {

using sim::GuardedBuffer;

// Exercises the calls that read and write protection flags, alone or together with data, and
// checks how their replies fit into the caller's buffer. Tests preset flags in the card model and,
// for combined reads, switch it to answer with two responses: the data, then the flags. `tamper`
// can change either response by its index. The calls treat wrong lengths and failures differently,
// so each test pins down both the result and the bytes left behind.
class ProtectionTest : public MemoryTest {
 protected:
  void SetFlags(std::initializer_list<int> protectedBytes) {
    for (const int b : protectedBytes) card.flags[static_cast<std::size_t>(b)] = 1;
  }
};

// The count byte is address + count = 12, and the reply holds the flags of bytes 0 to 11. The
// first 4 are dropped, so flag 3 does not appear; flags 4, 9 and 11 land at positions 0, 5 and 7,
// and flag 12 is not asked for.
TEST_F(ProtectionTest, ReadProtectionAsksFromByteZeroAndKeepsTheLastCount) {
  SetFlags({3, 4, 9, 11, 12});
  GuardedBuffer flags(8);
  EXPECT_EQ(IC_ReadProtection(handle, 4, 8, flags.data()), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x05, 0x72, 0x04, 0x00, 0x0C}}));
  EXPECT_EQ(flags.Content(), (Bytes{1, 0, 0, 0, 0, 1, 0, 1}));
  EXPECT_TRUE(flags.GuardIntact());
}

// The reply length is compared with address + count, not with the count alone. A reply of 8 for
// address 4 is therefore too short, although 8 bytes are wanted.
TEST_F(ProtectionTest, ReadProtectionWantsExactlyTheBytesAskedFor) {
  const struct {
    int address, count, replyLength;
    IcResult result;
  } cases[] = {
      {4, 8, 8, IC_ERR_LENGTH},    // shorter
      {4, 8, 13, IC_ERR_LENGTH},   // longer
      {0, 0, 256, IC_ERR_LENGTH},  // count byte 0: no reply has 0 bytes
      {5, 0, 5, 0},                // five asked for, none copied
      {24, 8, 32, 0},              // ends at the area's end
  };
  for (const auto& c : cases) {
    tamper = [&](std::size_t, const Bytes&, std::vector<Response>& r) {
      r[0].data.assign(static_cast<std::size_t>(c.replyLength), 1);
    };
    reader.Clear();
    GuardedBuffer flags(static_cast<std::size_t>(c.count));
    EXPECT_EQ(IC_ReadProtection(handle, c.address, c.count, flags.data()), c.result) << c.address;
    ASSERT_EQ(Frames().size(), 1u);
    EXPECT_EQ(Frames()[0][4], c.address + c.count);
    if (c.result != 0) {
      EXPECT_EQ(flags.Content(), Bytes(static_cast<std::size_t>(c.count), 0x5A));
    }
    EXPECT_TRUE(flags.GuardIntact());
  }
}

// 0x0105 becomes address 5 and 0x0304 becomes count 4. The buffer needs twice that count: 4 data
// bytes, then 4 flags with 0x30 added, so 0 and 1 become the characters '0' and '1'.
TEST_F(ProtectionTest, ReadWithProtectionTakesTheLowEightBitsAndTurnsFlagsIntoCharacters) {
  card.twoResponseProtection = true;
  card.memory[5] = 0x11;
  card.memory[6] = 0x22;
  card.memory[7] = 0x33;
  card.memory[8] = 0x44;
  SetFlags({6, 7});
  GuardedBuffer buffer(8);
  EXPECT_EQ(IC_ReadWithProtection(handle, 0x0105, 0x0304, buffer.data()), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x05, 0x72, 0x05, 0x00, 0x04}}));
  EXPECT_EQ(buffer.Content(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x30, 0x31, 0x31, 0x30}));
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST_F(ProtectionTest, ReadWithProtectionRefusesAShortDataOrFlagReply) {
  card.twoResponseProtection = true;
  card.memory[0] = 0xAB;
  // Which reply is short; what the buffer holds after the call: never flags made of the
  // caller's own bytes or of data shifted into their place.
  const struct {
    int reply;
    Bytes content;
  } cases[] = {
      {0, {0xAB, 0x00, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
      {1, {0xAB, 0x00, 0x00, 0x00, 0x00, 0x5A, 0x5A, 0x5A}},
  };
  for (const auto& c : cases) {
    tamper = [&](std::size_t, const Bytes&, std::vector<Response>& r) {
      r[static_cast<std::size_t>(c.reply)].data.resize(c.reply == 0 ? 2 : 1);
    };
    GuardedBuffer buffer(8);
    EXPECT_EQ(IC_ReadWithProtection(handle, 0, 4, buffer.data()), IC_ERR_LENGTH) << c.reply;
    EXPECT_EQ(buffer.Content(), c.content) << c.reply;
    EXPECT_TRUE(buffer.GuardIntact());
  }
}

// A refused data reply still has its flags behind it on the reader's side. Left there, a
// reader that holds its responses answers the next request with its ready byte, which the
// next call takes for a go-ahead: out of step, it waits out the 15 s ready limit.
TEST_F(ProtectionTest, ReadWithProtectionTakesTheFlagsOfARefusedDataReplySoTheNextCallIsInStep) {
  card.twoResponseProtection = true;
  reader.holdsResponses = true;
  card.memory[1] = 0x42;
  for (const std::size_t dataLength : {2, 6}) {  // shorter and longer than asked
    tamper = [&](std::size_t, const Bytes&, std::vector<Response>& r) {
      r[0].data.resize(dataLength);
    };
    GuardedBuffer buffer(8);
    EXPECT_EQ(IC_ReadWithProtection(handle, 0, 4, buffer.data()), IC_ERR_LENGTH) << dataLength;
    tamper = nullptr;
    const std::uint64_t before = sim::NowUs();
    GuardedBuffer next(8);
    EXPECT_EQ(IC_ReadWithProtection(handle, 0, 4, next.data()), 0) << dataLength;
    EXPECT_EQ(next.Content(), (Bytes{0, 0x42, 0, 0, '0', '0', '0', '0'}));
    EXPECT_LT(sim::NowUs() - before, 500'000u) << "the next call waited out a limit";
  }
}

// Fewer flags than bytes would leave the caller's own bytes standing as flags.
TEST_F(ProtectionTest, WriteProtectionRefusesAShortReplyAndKeepsTheBuffer) {
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data.resize(2); };
  GuardedBuffer buffer(4, 0x10);
  EXPECT_EQ(IC_WriteProtection(handle, 0, 4, buffer.data()), IC_ERR_LENGTH);
  EXPECT_EQ(buffer.Content(), Bytes(4, 0x10));
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST_F(ProtectionTest, WriteWithProtectionRefusesAShortReport) {
  const Bytes data = Pattern(300);
  GuardedBuffer buffer(300);
  std::copy(data.begin(), data.end(), buffer.bytes.begin());
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 1) r[1].data.resize(49);
  };
  EXPECT_EQ(IC_WriteWithProtection(handle, 0, 300, buffer.data()), IC_ERR_LENGTH);
  EXPECT_EQ(buffer.Content(), data);  // the reports are copied only once all are in
  EXPECT_TRUE(buffer.GuardIntact());
}

// Each pass makes one of the two responses too long. When it is the second, the data has already
// been stored and the conversion to characters does not run.
TEST_F(ProtectionTest, ReadWithProtectionRepliesLongerThanAskedStayOutOfTheBuffer) {
  card.twoResponseProtection = true;
  for (const int longer : {0, 1}) {
    tamper = [&](std::size_t, const Bytes&, std::vector<Response>& r) {
      r[static_cast<std::size_t>(longer)].data.assign(256, 0x66);
    };
    GuardedBuffer buffer(8);
    EXPECT_EQ(IC_ReadWithProtection(handle, 0, 4, buffer.data()), IC_ERR_LENGTH) << longer;
    EXPECT_TRUE(buffer.GuardIntact());
    // A refused second response leaves the data of the first, with no flags behind them.
    if (longer == 1) {
      EXPECT_EQ(buffer.Content(), (Bytes{0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A}));
    }
  }
}

// Two of the eight flag bytes land, because the count is 2. They stay 0x01 and not 0x31, since the
// conversion is skipped on failure.
TEST_F(ProtectionTest, ReadWithProtectionFailureOfTheSecondResponseKeepsTheFirst) {
  card.twoResponseProtection = true;
  card.memory[0] = 0x42;
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) {
    r[1].status = 0x07;
    r[1].data = {1, 1, 1, 1, 1, 1, 1, 1};  // its data may land, bounded by the count
  };
  GuardedBuffer buffer(4);
  EXPECT_EQ(IC_ReadWithProtection(handle, 0, 2, buffer.data()), -7);
  EXPECT_EQ(buffer.Content(), (Bytes{0x42, 0x00, 0x01, 0x01}));
  EXPECT_TRUE(buffer.GuardIntact());
}

// The reply replaces the buffer, cut from 40 bytes to the 4 sent. It is not compared with the
// data: 0x99 in place of 0x10 still counts as success.
TEST_F(ProtectionTest, WriteProtectionSendsTheBytesAndTakesTheReplyBack) {
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data.assign(40, 0x99); };
  GuardedBuffer buffer(4, 0x10);
  EXPECT_EQ(IC_WriteProtection(handle, 0, 4, buffer.data()), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x08, 0x77, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10}}));
  EXPECT_EQ(buffer.Content(), Bytes(4, 0x99));
  EXPECT_TRUE(buffer.GuardIntact());
}

// Status 0x84, which a flat write returns as a timeout, becomes the general failure here. One byte
// of reply data overwrites the first of three; the two later failures bring no data and leave the
// buffer alone.
TEST_F(ProtectionTest, WriteProtectionReportsEveryFailureAsFail) {
  // A refusal with data: they reach the buffer, the status does not reach the caller.
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0] = {0x84, {0x77}}; };
  GuardedBuffer buffer(3, 0x10);
  EXPECT_EQ(IC_WriteProtection(handle, 28, 3, buffer.data()), IC_ERR_FAIL);
  EXPECT_EQ(buffer.Content(), (Bytes{0x77, 0x10, 0x10}));
  // A frame the reader refuses, and a silent reader.
  reader.acceptance = 0x87;
  EXPECT_EQ(IC_WriteProtection(handle, 0, 3, buffer.data()), IC_ERR_FAIL);
  line.SetFarEnd(nullptr);
  EXPECT_EQ(IC_WriteProtection(handle, 0, 3, buffer.data()), IC_ERR_FAIL);
  EXPECT_EQ(buffer.Content(), (Bytes{0x77, 0x10, 0x10}));
}

// The card model's second response is the data with all bits inverted, so the final buffer shows
// which of the two responses was kept. The second chunk's report lands at offset 250, behind the
// first.
TEST_F(ProtectionTest, WriteWithProtectionReplacesTheBufferWithTheSecondReports) {
  const Bytes data = Pattern(300);
  GuardedBuffer buffer(300);
  std::copy(data.begin(), data.end(), buffer.bytes.begin());
  EXPECT_EQ(IC_WriteWithProtection(handle, 0, 300, buffer.data()), 0);
  ASSERT_EQ(Frames().size(), 2u);
  EXPECT_EQ(Frames()[0], Concat({{0xFE, 0x45, 0x00, 0x00}, Slice(data, 0, 250)}));
  EXPECT_EQ(Frames()[1], Concat({{0x36, 0x45, 0xFA, 0x00}, Slice(data, 250, 50)}));
  Bytes reports = data;
  for (std::uint8_t& b : reports) b ^= 0xFF;
  EXPECT_EQ(buffer.Content(), reports);
  EXPECT_TRUE(buffer.GuardIntact());
}

TEST_F(ProtectionTest, WriteWithProtectionBoundsItsReportsAndKeepsTheBufferOnFailure) {
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[1].data.assign(256, 0x33); };
  GuardedBuffer buffer(10, 0x01);
  EXPECT_EQ(IC_WriteWithProtection(handle, 0, 10, buffer.data()), 0);
  EXPECT_EQ(buffer.Content(), Bytes(10, 0x33));
  EXPECT_TRUE(buffer.GuardIntact());

  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    // The first chunk succeeds and the second fails, yet the whole buffer keeps 0x02. Reports thus
    // reach the caller just when all chunks have succeeded.
    if (index == 1) r[1].status = 0x05;
  };
  GuardedBuffer kept(300, 0x02);
  EXPECT_EQ(IC_WriteWithProtection(handle, 0, 300, kept.data()), -5);
  EXPECT_EQ(kept.Content(), Bytes(300, 0x02));
}

}  // namespace
}  // namespace zelmar::test
