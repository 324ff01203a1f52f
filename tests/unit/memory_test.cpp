// Flat card memory: chunking, frames, read-back and the bounds of every reply.
#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/frames.h"
#include "tests/support/memory_fixture.h"

namespace zelmar::test {
namespace {

using sim::GuardedBuffer;

TEST_F(MemoryTest, ReadOf300BytesAt32IsTwoChunks) {
  const Bytes content = Pattern(1024, 3);
  std::copy(content.begin(), content.end(), card.memory.begin());
  GuardedBuffer buffer(300);
  EXPECT_EQ(IC_Read(handle, 32, 300, buffer.data()), 0);
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{5, 0x52, 0x20, 0x00, 0x00}, {5, 0x52, 0x20, 0x01, 0x2C}}));
  EXPECT_EQ(buffer.Content(), Slice(content, 32, 300));
  EXPECT_TRUE(buffer.GuardIntact());
}

struct ReadChunks {
  int address;
  int count;
  std::vector<Bytes> frames;
};

TEST_F(MemoryTest, ReadChunksAt256Bytes) {
  const ReadChunks cases[] = {
      {0, 256, {ReadFrame(0, 0)}},
      {10, 257, {ReadFrame(10, 0), ReadFrame(266, 1)}},
      {0, 512, {ReadFrame(0, 0), ReadFrame(256, 0)}},
      {496, 5, {{5, 0x52, 0xF0, 0x01, 0x05}}},
      // Addresses of 32768 and above go out as their plain 16-bit pattern, also when given
      // as negative 16-bit values.
      {0x8001, 3, {{5, 0x52, 0x01, 0x80, 0x03}}},
      {0xFF00, 256, {ReadFrame(0xFF00, 0)}},
      {-300, 300, {ReadFrame(0xFED4, 0), ReadFrame(0xFFD4, 44)}},
      // Only the low 16 bits of each slot count.
      {0x10020, 0x10004, {ReadFrame(0x20, 4)}},
  };
  for (const ReadChunks& c : cases) {
    reader.Clear();
    const int count = c.count & 0xFFFF;
    GuardedBuffer buffer(static_cast<std::size_t>(count));
    EXPECT_EQ(IC_Read(handle, c.address, c.count, buffer.data()), 0) << c.address;
    EXPECT_EQ(Frames(), c.frames) << c.address << " " << c.count;
    EXPECT_TRUE(buffer.GuardIntact());
  }
}

TEST_F(MemoryTest, ShortReplyEndsTheReadWithNothingOfItsChunk) {
  const Bytes content = Pattern(600, 9);
  std::copy(content.begin(), content.end(), card.memory.begin());
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 1) r[0].data.resize(20);
  };
  GuardedBuffer buffer(300);
  EXPECT_EQ(IC_Read(handle, 0, 300, buffer.data()), IC_ERR_LENGTH);
  const Bytes got = buffer.Content();
  EXPECT_EQ(Slice(got, 0, 256), Slice(content, 0, 256));  // the complete first chunk
  EXPECT_EQ(Slice(got, 256, 44), Bytes(44, 0x5A));        // nothing of the short one
  EXPECT_TRUE(buffer.GuardIntact());
  EXPECT_EQ(Frames().size(), 2u);
}

// The hook stays in place for all three calls, so each asks for 4 bytes and gets 256. The reply is
// refused as a whole: not even the 4 bytes that would fit are copied.
TEST_F(MemoryTest, ReplyLongerThanAskedNeverReachesTheBuffer) {
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data.resize(256, 0x77); };
  GuardedBuffer buffer(4);
  EXPECT_EQ(IC_Read(handle, 0, 4, buffer.data()), IC_ERR_LENGTH);
  EXPECT_EQ(buffer.Content(), Bytes(4, 0x5A));
  EXPECT_TRUE(buffer.GuardIntact());

  GuardedBuffer text(8);
  EXPECT_EQ(IC_Read_Hex(handle, 0, 4, text.text()), IC_ERR_LENGTH);
  EXPECT_EQ(text.Content(), Bytes(8, 0x5A));
  EXPECT_TRUE(text.GuardIntact());

  GuardedBuffer value(4);
  EXPECT_EQ(IC_Read_Int(handle, 0, reinterpret_cast<int*>(value.data())), IC_ERR_LENGTH);
  EXPECT_EQ(value.Content(), Bytes(4, 0x5A));
  EXPECT_TRUE(value.GuardIntact());
}

// The second reply still carries its 44 data bytes along with status 5. Filling the card with 0x11
// makes them distinguishable from the 0x5A prefill, which shows that they were dropped.
TEST_F(MemoryTest, ReadFailureKeepsEarlierChunksAndNothingOfTheFailingOne) {
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 1) r[0].status = 0x05;
  };
  card.memory.assign(card.memory.size(), 0x11);
  GuardedBuffer buffer(300);
  EXPECT_EQ(IC_Read(handle, 0, 300, buffer.data()), -5);
  EXPECT_EQ(Slice(buffer.Content(), 0, 256), Bytes(256, 0x11));
  EXPECT_EQ(Slice(buffer.Content(), 256, 44), Bytes(44, 0x5A));
}

// Chunks start at 16, 266 (0x010A) and 516 (0x0204). The last holds 100 bytes, hence the length
// byte 104 (0x68).
TEST_F(MemoryTest, WriteOf600BytesAt16IsThreeChunksComparedAtTheEnd) {
  const Bytes data = Pattern(600, 1);
  EXPECT_EQ(IC_Write(handle, 16, 600, data.data()), 0);
  ASSERT_EQ(Frames().size(), 3u);
  EXPECT_EQ(Frames()[0], Concat({{0xFE, 0x57, 0x10, 0x00}, Slice(data, 0, 250)}));
  EXPECT_EQ(Frames()[1], Concat({{0xFE, 0x57, 0x0A, 0x01}, Slice(data, 250, 250)}));
  EXPECT_EQ(Frames()[2], Concat({{0x68, 0x57, 0x04, 0x02}, Slice(data, 500, 100)}));
  EXPECT_EQ(Slice(card.memory, 16, 600), data);
}

TEST_F(MemoryTest, WriteChunksAt250Bytes) {
  const Bytes data = Pattern(251, 4);
  EXPECT_EQ(IC_Write(handle, 100, 250, data.data()), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{WriteFrame(100, Slice(data, 0, 250))}));
  EXPECT_EQ(Frames()[0][0], 0xFE);
  reader.Clear();
  EXPECT_EQ(IC_Write(handle, 100, 251, data.data()), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{WriteFrame(100, Slice(data, 0, 250)),
                                          WriteFrame(350, Slice(data, 250, 1))}));
  EXPECT_EQ(Frames()[1][0], 0x05);
}

// The card stores the right data and just its report is altered. All three frames (250, 250 and
// 200 bytes) still go out, so a mismatch does not cut the write short; compare the page-aligned
// writes, which stop at once.
TEST_F(MemoryTest, WrongReadBackInTheFirstChunkIsReportedAfterTheLast) {
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 0) r[0].data[7] ^= 0x01;
  };
  const Bytes data = Pattern(700);
  EXPECT_EQ(IC_Write(handle, 0, 700, data.data()), IC_ERR_WRITE);
  EXPECT_EQ(Frames().size(), 3u);
}

TEST_F(MemoryTest, WriteReplyBeyondItsChunkIsIgnoredAndAShortOneIsADifference) {
  const Bytes data = Pattern(20);
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data.resize(256, 0x00); };
  EXPECT_EQ(IC_Write(handle, 0, 20, data.data()), 0);

  // Two chunks; the first reports only 249 of its 250 bytes: the byte not reported is not
  // verified, and the second chunk still goes out.
  const Bytes longer = Pattern(300);
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 0) r[0].data.pop_back();
  };
  reader.Clear();
  EXPECT_EQ(IC_Write(handle, 0, 300, longer.data()), IC_ERR_WRITE);
  EXPECT_EQ(Frames().size(), 2u);
  // A report that stops short, though every byte it holds matches.
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data.resize(3); };
  EXPECT_EQ(IC_Write(handle, 0, 20, data.data()), IC_ERR_WRITE);
}

// Unlike a wrong report, a failing status ends the call at once: the third chunk of the 700 bytes
// is not sent. Status 0x84 comes back as the timeout result.
TEST_F(MemoryTest, WriteFailureEndsTheCallWithTheLinkResult) {
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 1) r[0].status = 0x84;
  };
  const Bytes data = Pattern(700);
  EXPECT_EQ(IC_Write(handle, 0, 700, data.data()), IC_ERR_TIMEOUT);
  EXPECT_EQ(Frames().size(), 2u);
}

TEST_F(MemoryTest, EraseWritesFFInNineFrames) {
  EXPECT_EQ(IC_Erase(handle, 0, 2048), 0);
  ASSERT_EQ(Frames().size(), 9u);
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(Frames()[i], WriteFrame(static_cast<int>(250 * i), Bytes(250, 0xFF)));
  EXPECT_EQ(Frames()[8], WriteFrame(2000, Bytes(48, 0xFF)));
  EXPECT_EQ(Slice(card.memory, 0, 2048), Bytes(2048, 0xFF));
}

TEST_F(MemoryTest, ValueFormsMoveFourBytesLeastSignificantFirst) {
  EXPECT_EQ(IC_Write_Int(handle, 8, 258), 0);
  EXPECT_EQ(IC_Write_Float(handle, 0, 1.0f), 0);
  EXPECT_EQ(IC_Write_Int(handle, 0, std::bit_cast<int>(1.0f)), 0);
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x08, 0x57, 0x08, 0x00, 0x02, 0x01, 0x00, 0x00},
                                          {0x08, 0x57, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F},
                                          {0x08, 0x57, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F}}));
  reader.Clear();
  int i = 0;
  float f = 0;
  EXPECT_EQ(IC_Read_Int(handle, 8, &i), 0);
  EXPECT_EQ(IC_Read_Float(handle, 0, &f), 0);
  EXPECT_EQ(i, 258);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{5, 0x52, 0x08, 0x00, 0x04}, {5, 0x52, 0x00, 0x00, 0x04}}));
}

TEST_F(MemoryTest, ReadIntRefusesAShortReplyAndTakesTheDataOfAFailedOne) {
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data = {0xA1, 0xA2}; };
  GuardedBuffer value(4);
  EXPECT_EQ(IC_Read_Int(handle, 0, reinterpret_cast<int*>(value.data())), IC_ERR_LENGTH);
  EXPECT_EQ(value.Content(), Bytes(4, 0x5A));

  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) {
    r[0] = {0x06, {0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6}};
  };
  GuardedBuffer failed(4);
  EXPECT_EQ(IC_Read_Float(handle, 0, reinterpret_cast<float*>(failed.data())), -6);
  EXPECT_EQ(failed.Content(), (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_TRUE(failed.GuardIntact());
}

// The address field is 16 bits wide: a request past address 65535 would wrap to byte 0 and
// report success. Refused before anything goes out, in every call built on the chunk loop;
// a request that ends at the last address is served, whichever form its address takes.
TEST_F(MemoryTest, RequestsPastTheLastAddressAreRefusedAndThoseUpToItServed) {
  const Bytes data = Pattern(600, 7);
  GuardedBuffer buffer(1200);
  std::string hex(1200, '1');
  int value = 0;
  float real = 0;
  const struct {
    const char* what;
    std::function<IcResult()> call;
  } past[] = {
      {"Write 65286+500", [&] { return IC_Write(handle, 65286, 500, data.data()); }},
      {"Write -250+500", [&] { return IC_Write(handle, -250, 500, data.data()); }},
      {"Write 65535+2", [&] { return IC_Write(handle, 65535, 2, data.data()); }},
      {"Erase 65286+500", [&] { return IC_Erase(handle, 65286, 500); }},
      {"Write_Hex -1+2", [&] { return IC_Write_Hex(handle, -1, 2, hex.data()); }},
      {"Write24_Hex 65535+2", [&] { return IC_Write24_Hex(handle, 65535, 2, hex.data()); }},
      {"Read 65280+512", [&] { return IC_Read(handle, 65280, 512, buffer.data()); }},
      {"Read -1+2", [&] { return IC_Read(handle, -1, 2, buffer.data()); }},
      {"Read_Hex 65500+100", [&] { return IC_Read_Hex(handle, 65500, 100, hex.data()); }},
      {"Read_Int 65533", [&] { return IC_Read_Int(handle, 65533, &value); }},
      {"Read_Float -2", [&] { return IC_Read_Float(handle, -2, &real); }},
      {"Write_Int 65534", [&] { return IC_Write_Int(handle, 65534, 1); }},
      {"Write_Float -1", [&] { return IC_Write_Float(handle, -1, 1.0f); }},
      {"WriteWithProtection 65500+100",
       [&] { return IC_WriteWithProtection(handle, 65500, 100, buffer.data()); }},
  };
  for (const auto& c : past) {
    line.ClearRecord();
    EXPECT_EQ(c.call(), IC_ERR_PARAM) << c.what;
    EXPECT_TRUE(line.Written().empty()) << c.what;
  }
  EXPECT_TRUE(Frames().empty());
  EXPECT_EQ(Slice(card.memory, 0, 600), Bytes(600, 0));
  EXPECT_TRUE(buffer.GuardIntact());

  const struct {
    const char* what;
    std::function<IcResult()> call;
    Bytes lastFrameStart;
  } upTo[] = {
      {"Write 65286+250",
       [&] { return IC_Write(handle, 65286, 250, data.data()); },
       {0xFE, 'W', 0x06, 0xFF}},
      {"Write -250+250",
       [&] { return IC_Write(handle, -250, 250, data.data()); },
       {0xFE, 'W', 0x06, 0xFF}},
      {"Erase 65036+500", [&] { return IC_Erase(handle, 65036, 500); }, {0xFE, 'W', 0x06, 0xFF}},
      {"Read 65280+256",
       [&] { return IC_Read(handle, 65280, 256, buffer.data()); },
       {5, 'R', 0x00, 0xFF, 0}},
      {"Read_Int 65532",
       [&] { return IC_Read_Int(handle, 65532, &value); },
       {5, 'R', 0xFC, 0xFF, 4}},
      {"Write_Float -4", [&] { return IC_Write_Float(handle, -4, 1.0f); }, {8, 'W', 0xFC, 0xFF}},
  };
  for (const auto& c : upTo) {
    reader.Clear();
    EXPECT_EQ(c.call(), 0) << c.what;
    ASSERT_FALSE(Frames().empty()) << c.what;
    EXPECT_EQ(Slice(Frames().back(), 0, c.lastFrameStart.size()), c.lastFrameStart) << c.what;
  }
  EXPECT_EQ(Slice(card.memory, 0, 600), Bytes(600, 0));
}

// Writes split at 250 bytes and reads at 256, so the chunk borders do not coincide. A wrong offset
// in either direction would show up in the comparison.
TEST_F(MemoryTest, WriteThenReadBackThroughTheCard) {
  const Bytes data = Pattern(1000, 42);
  EXPECT_EQ(IC_Write(handle, 1234, 1000, data.data()), 0);
  GuardedBuffer back(1000);
  EXPECT_EQ(IC_Read(handle, 1234, 1000, back.data()), 0);
  EXPECT_EQ(back.Content(), data);
}

}  // namespace
}  // namespace zelmar::test
