// The hex codec and the flat memory hex forms.
#include <cstring>
#include <string>

#include "src/memory/hex.h"
#include "tests/support/memory_fixture.h"

namespace zelmar::test {
namespace {

using sim::GuardedBuffer;

struct Decode {
  std::string text;
  std::uint8_t byte;
  std::string after;  // the text as it stands afterwards
};

TEST(HexToBytes, UpperCasesInPlaceAndValidatesNothing) {
  const Decode cases[] = {
      {"3f", 0x3F, "3F"},
      {"aB", 0xAB, "AB"},
      {"G0", 0x00, "G0"},
      {"1G", 0x10, "1G"},
      {"1 ", 0xF0, "1 "},
      {"::", 0x33, "::"},
      {"zz", 0x33, "ZZ"},
      {"09", 0x09, "09"},
      {"\xff\x80", 0xC9, "\xff\x80"},  // bytes above 0x7F are no letters and stay
  };
  for (const Decode& c : cases) {
    char text[4] = {c.text[0], c.text[1], '#', '#'};
    std::uint8_t out[2] = {0, 0x77};
    memory::hex::HexToBytes(text, 1, out);
    EXPECT_EQ(out[0], c.byte) << c.text;
    EXPECT_EQ(std::string(text, 2), c.after);
    EXPECT_EQ(out[1], 0x77);
    EXPECT_EQ(text[2], '#');
  }
}

TEST(HexToBytes, CountOfZeroOrBelowConvertsNothing) {
  char text[] = "ab";
  std::uint8_t out = 0x77;
  memory::hex::HexToBytes(text, 0, &out);
  memory::hex::HexToBytes(text, -3, &out);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(out, 0x77);
}

TEST(BytesToHex, WritesUpperCaseDigitsAndNothingAfter) {
  const std::uint8_t bytes[] = {0x0F, 0xA0, 0x00, 0xFF, 0x9A};
  char text[12];
  std::memset(text, '#', sizeof text);
  memory::hex::BytesToHex(bytes, 5, text);
  EXPECT_EQ(std::string(text, 12), "0FA000FF9A##");
  memory::hex::BytesToHex(bytes, 0, text);
  EXPECT_EQ(text[0], '0');
}

TEST(HexCodec, EveryByteSurvivesTheRoundTrip) {
  std::uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  char text[512];
  std::uint8_t back[256];
  memory::hex::BytesToHex(all, 256, text);
  memory::hex::HexToBytes(text, 256, back);
  EXPECT_EQ(std::memcmp(all, back, 256), 0);
}

TEST_F(MemoryTest, ReadHexWritesTwoCharactersPerByte) {
  card.memory[40] = 0x0F;
  card.memory[41] = 0xA0;
  card.memory[42] = 0x9A;
  GuardedBuffer text(6);
  EXPECT_EQ(IC_Read_Hex(handle, 40, 3, text.text()), 0);
  EXPECT_EQ(std::string(text.text(), 6), "0FA09A");
  EXPECT_TRUE(text.GuardIntact());
}

TEST_F(MemoryTest, ReadHexOf300BytesSendsTheFramesOfRead) {
  const Bytes content = Pattern(400, 5);
  std::copy(content.begin(), content.end(), card.memory.begin());
  GuardedBuffer text(600);
  EXPECT_EQ(IC_Read_Hex(handle, 32, 300, text.text()), 0);
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{5, 0x52, 0x20, 0x00, 0x00}, {5, 0x52, 0x20, 0x01, 0x2C}}));
  std::uint8_t back[300];
  memory::hex::HexToBytes(text.text(), 300, back);
  EXPECT_EQ(Bytes(back, back + 300), Slice(content, 32, 300));
  EXPECT_TRUE(text.GuardIntact());
}

TEST_F(MemoryTest, ReadHexFailureKeepsTheTextOfEarlierChunks) {
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    // Only the second response is spoiled, so the first chunk of 256 bytes has already become 512
    // characters by then. The other 88 keep the buffer's fill, and status 0x09 comes back as -9.
    if (index == 1) r[0].status = 0x09;
  };
  GuardedBuffer text(600);
  EXPECT_EQ(IC_Read_Hex(handle, 0, 300, text.text()), -9);
  EXPECT_EQ(Slice(text.Content(), 0, 512), Bytes(512, '0'));
  EXPECT_EQ(Slice(text.Content(), 512, 88), Bytes(88, 0x5A));
}

TEST_F(MemoryTest, WriteHexConvertsUpperCasesAndWrites) {
  char text[] = "0a1b";
  EXPECT_EQ(IC_Write_Hex(handle, 3, 2, text), 0);
  // Length 6 counts itself, the command, two address bytes and the two data bytes.
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{6, 0x57, 0x03, 0x00, 0x0A, 0x1B}}));
  EXPECT_STREQ(text, "0A1B");
  char upper[] = "0A1B";
  EXPECT_EQ(IC_Write_Hex(handle, 3, 2, upper), 0);
  EXPECT_EQ(Frames()[1], Frames()[0]);
  // No hex digits at all: the same arithmetic, sent without complaint.
  char odd[] = "1 ::";
  EXPECT_EQ(IC_Write_Hex(handle, 0, 2, odd), 0);
  EXPECT_EQ(Frames()[2], (Bytes{6, 0x57, 0x00, 0x00, 0xF0, 0x33}));
}

TEST_F(MemoryTest, WriteHexPassesFailuresOnAndKeepsTheTextUpperCased) {
  // The status stays good and only one data bit of the reply is flipped, yet the write must be
  // reported as failed.
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data[0] ^= 1; };
  char text[] = "abcd";
  EXPECT_EQ(IC_Write_Hex(handle, 0, 2, text), IC_ERR_WRITE);
  EXPECT_STREQ(text, "ABCD");
}

TEST_F(MemoryTest, WriteHexOf2048BytesIsTheLargest) {
  std::string text(4096, 'c');
  EXPECT_EQ(IC_Write_Hex(handle, 0, 2048, text.data()), 0);
  EXPECT_EQ(text, std::string(4096, 'C'));
  // Nine frames mean that a write frame carries fewer than 256 data bytes, as eight would
  // otherwise do.
  EXPECT_EQ(Frames().size(), 9u);
  EXPECT_EQ(Slice(card.memory, 0, 2048), Bytes(2048, 0xCC));
}

}  // namespace
}  // namespace zelmar::test
