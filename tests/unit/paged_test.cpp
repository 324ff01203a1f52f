// Page-aligned EEPROM writes and memory addressed by 264-byte pages.
#include <string>

#include "src/memory/hex.h"
#include "tests/support/memory_fixture.h"

namespace zelmar::test {
namespace {

using sim::GuardedBuffer;

// Checks two ways of writing by page and the reads that go with the second. The aligned calls use
// flat addresses and shorten their first chunk to reach a page boundary. The paged calls send a
// page select and then a read or write command for each chunk, so their frames come in pairs, and
// the card model resolves each offset against the page selected last. Text variants run through
// the same paths, with the conversion done before a write or after a read. Altered replies show
// where each kind of call stops and what it leaves in the caller's buffer.
Bytes Head(const Bytes& frame) { return Slice(frame, 0, 4); }

// One call and the frames it should give. A head holds length, opcode and address, so the table
// fixes the split while the payload is checked separately.
struct AlignedCase {
  int address, count;
  std::vector<Bytes> heads;  // the first four bytes of each write frame
};

TEST_F(MemoryTest, PageAlignedWritesSplitAtTheFirstPageEndOnly) {
  using Call = IcResult(ZELMAR_CALL*)(ReaderHandle, int, int, const unsigned char*);
  const struct {
    Call call;
    AlignedCase c;
  } cases[] = {
      {IC_Write24,
       {3, 300, {{0x09, 0x57, 0x03, 0x00}, {0xFE, 0x57, 0x08, 0x00}, {0x31, 0x57, 0x02, 0x01}}}},
      {IC_Write24, {5, 10, {{0x07, 0x57, 0x05, 0x00}, {0x0B, 0x57, 0x08, 0x00}}}},
      {IC_Write24, {5, 3, {{0x07, 0x57, 0x05, 0x00}}}},
      {IC_Write24, {5, 2, {{0x06, 0x57, 0x05, 0x00}}}},
      {IC_Write24, {16, 20, {{0x18, 0x57, 0x10, 0x00}}}},
      {IC_Write64, {40, 100, {{0x1C, 0x57, 0x28, 0x00}, {0x50, 0x57, 0x40, 0x00}}}},
      {IC_Write64, {32767, 2, {{0x05, 0x57, 0xFF, 0x7F}, {0x05, 0x57, 0x00, 0x80}}}},
  };
  for (const auto& [call, c] : cases) {
    reader.Clear();
    const Bytes data = Pattern(static_cast<std::size_t>(c.count), 7);
    EXPECT_EQ(call(handle, c.address, c.count, data.data()), 0) << c.address << " " << c.count;
    std::vector<Bytes> heads;
    Bytes sent;
    for (const Bytes& f : Frames()) {
      heads.push_back(Head(f));
      sent.insert(sent.end(), f.begin() + 4, f.end());
    }
    EXPECT_EQ(heads, c.heads) << c.address << " " << c.count;
    EXPECT_EQ(sent, data);
    EXPECT_EQ(Slice(card.memory, static_cast<std::size_t>(c.address), data.size()), data);
  }
}

// Each chunk is compared as soon as it is reported. The first frame holds 3 bytes (5 to 7), and
// its mismatch keeps the other 7 from being sent.
TEST_F(MemoryTest, PageAlignedReadBackDifferenceStopsBeforeTheRest) {
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    if (index == 0) r[0].data[0] ^= 1;
  };
  const Bytes data = Pattern(10);
  EXPECT_EQ(IC_Write24(handle, 5, 10, data.data()), IC_ERR_WRITE);
  EXPECT_EQ(Frames().size(), 1u);
}

// The count is in bytes, so 5 stands for ten characters. The caller's text is rewritten in upper
// case before anything is sent, which is why it stays changed even when the write fails.
TEST_F(MemoryTest, Write24HexConvertsThenWrites) {
  char text[] = "a1b2c3d4e5";
  EXPECT_EQ(IC_Write24_Hex(handle, 6, 5, text), 0);
  EXPECT_STREQ(text, "A1B2C3D4E5");
  EXPECT_EQ(Frames(), (std::vector<Bytes>{{0x06, 0x57, 0x06, 0x00, 0xA1, 0xB2},
                                          {0x07, 0x57, 0x08, 0x00, 0xC3, 0xD4, 0xE5}}));
  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) { r[0].data[0] ^= 1; };
  char failing[] = "ffff";
  EXPECT_EQ(IC_Write24_Hex(handle, 0, 2, failing), IC_ERR_WRITE);
  EXPECT_STREQ(failing, "FFFF");
}

using StepList = std::vector<std::pair<Bytes, Bytes>>;

class PagedTest : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    card.paged = true;
    content = Pattern(card.memory.size(), 11);
    card.memory = content;
  }
  // The frames as (page select, command head) pairs.
  std::vector<std::pair<Bytes, Bytes>> Steps() const {
    std::vector<std::pair<Bytes, Bytes>> steps;
    for (std::size_t i = 0; i + 1 < Frames().size(); i += 2) {
      steps.emplace_back(Frames()[i],
                         Frames()[i + 1][1] == 'R' ? Frames()[i + 1] : Head(Frames()[i + 1]));
    }
    return steps;
  }
  Bytes content;
};

TEST_F(PagedTest, ReadAcrossPageEndsSelectsThePageBeforeEveryChunk) {
  GuardedBuffer buffer(300);
  EXPECT_EQ(IC_DirectRead(handle, 1, 4, 300, buffer.data()), 0);
  EXPECT_EQ(Steps(), (StepList{{{0x04, 0x51, 0x01, 0x00}, {0x05, 0x52, 0x04, 0x00, 0x00}},
                               {{0x04, 0x51, 0x01, 0x00}, {0x05, 0x52, 0x04, 0x01, 0x04}},
                               {{0x04, 0x51, 0x02, 0x00}, {0x05, 0x52, 0x00, 0x00, 0x28}}}));
  EXPECT_EQ(Frames().size(), 6u);
  EXPECT_EQ(buffer.Content(), Slice(content, 264 + 4, 300));
  EXPECT_TRUE(buffer.GuardIntact());

  reader.Clear();
  GuardedBuffer text(600);
  EXPECT_EQ(IC_DirectRead_Hex(handle, 1, 4, 300, text.text()), 0);
  EXPECT_EQ(Frames().size(), 6u);
  std::uint8_t back[300];
  memory::hex::HexToBytes(text.text(), 300, back);
  EXPECT_EQ(Bytes(back, back + 300), Slice(content, 264 + 4, 300));
  EXPECT_TRUE(text.GuardIntact());
}

TEST_F(PagedTest, WriteAcrossPageEndsIn224ByteChunks) {
  const Bytes data = Pattern(300, 99);
  for (const std::uint8_t opcode : {0x77, 0x57}) {
    reader.Clear();
    const auto call = opcode == 0x77 ? IC_DirectWrite : IC_WriteByBuffer;
    EXPECT_EQ(call(handle, 1, 4, 300, data.data()), 0);
    EXPECT_EQ(Steps(), (StepList{{{0x04, 0x51, 0x01, 0x00}, {0xE4, opcode, 0x04, 0x00}},
                                 {{0x04, 0x51, 0x01, 0x00}, {0x28, opcode, 0xE4, 0x00}},
                                 {{0x04, 0x51, 0x02, 0x00}, {0x2C, opcode, 0x00, 0x00}}}));
    Bytes sent;
    for (std::size_t i = 1; i < Frames().size(); i += 2)
      sent.insert(sent.end(), Frames()[i].begin() + 4, Frames()[i].end());
    EXPECT_EQ(sent, data);
    EXPECT_EQ(Slice(card.memory, 264 + 4, 300), data);
  }
}

struct Chunking {
  int page, offset, count;
  std::vector<std::array<int, 3>> reads;  // page, offset, size
  std::vector<std::array<int, 3>> writes;
};

TEST_F(PagedTest, ChunkingTable) {
  const Chunking cases[] = {
      {0, 200, 64, {{0, 200, 64}}, {{0, 200, 64}}},
      {0, 200, 65, {{0, 200, 64}, {1, 0, 1}}, {{0, 200, 64}, {1, 0, 1}}},
      {3, 0, 256, {{3, 0, 256}}, {{3, 0, 224}, {3, 224, 32}}},
      {3, 0, 257, {{3, 0, 256}, {3, 256, 1}}, {{3, 0, 224}, {3, 224, 33}}},
      {3, 0, 224, {{3, 0, 224}}, {{3, 0, 224}}},
      {3, 0, 225, {{3, 0, 225}}, {{3, 0, 224}, {3, 224, 1}}},
      {3, 36, 228, {{3, 36, 228}}, {{3, 36, 224}, {3, 260, 4}}},
      {0,
       100,
       600,
       {{0, 100, 164}, {1, 0, 256}, {1, 256, 8}, {2, 0, 172}},
       {{0, 100, 164}, {1, 0, 224}, {1, 224, 40}, {2, 0, 172}}},
      {65535, 263, 1, {{65535, 263, 1}}, {{65535, 263, 1}}},
  };
  for (const Chunking& c : cases) {
    for (const bool write : {false, true}) {
      reader.Clear();
      const Bytes data = Pattern(static_cast<std::size_t>(c.count), 3);
      GuardedBuffer buffer(static_cast<std::size_t>(c.count));
      const IcResult r = write ? IC_DirectWrite(handle, c.page, c.offset, c.count, data.data())
                               : IC_DirectRead(handle, c.page, c.offset, c.count, buffer.data());
      EXPECT_EQ(r, 0) << c.page << "/" << c.offset << "/" << c.count;
      std::vector<std::array<int, 3>> got;
      for (std::size_t i = 0; i + 1 < Frames().size(); i += 2) {
        const Bytes& q = Frames()[i];
        const Bytes& f = Frames()[i + 1];
        EXPECT_EQ(q[1], 'Q');
        const int size = write ? f[0] - 4 : (f[4] == 0 ? 256 : f[4]);
        got.push_back({q[2] | (q[3] << 8), f[2] | (f[3] << 8), size});
      }
      EXPECT_EQ(got, write ? c.writes : c.reads) << c.page << "/" << c.offset << "/" << c.count;
      if (!write) {
        card.page = c.page;
        const std::size_t at = card.At(c.offset);
        EXPECT_EQ(buffer.Content(), Slice(content, at, static_cast<std::size_t>(c.count)));
        EXPECT_TRUE(buffer.GuardIntact());
      }
      card.memory = content;
    }
  }
}

// With 16 bytes asked for, replies of 10, 17 and 256 bytes return -10, -17 and -256. Nothing is
// copied in either form, not even the part that would fit.
TEST_F(PagedTest, ReadReplyOfTheWrongLengthEndsWithItsNegatedLength) {
  for (const int length : {10, 17, 256}) {
    tamper = [&](std::size_t, const Bytes& f, std::vector<Response>& r) {
      // The opcode check is needed because the card gives no response to a page select, so there
      // is no `r[0]` to change then.
      if (f[1] == 'R') r[0].data.resize(static_cast<std::size_t>(length), 0x44);
    };
    GuardedBuffer buffer(16);
    EXPECT_EQ(IC_DirectRead(handle, 0, 0, 16, buffer.data()), -length);
    EXPECT_EQ(buffer.Content(), Bytes(16, 0x5A));
    EXPECT_TRUE(buffer.GuardIntact());
    GuardedBuffer text(32);
    EXPECT_EQ(IC_DirectRead_Hex(handle, 0, 0, 16, text.text()), -length);
    EXPECT_EQ(text.Content(), Bytes(32, 0x5A));
    EXPECT_TRUE(text.GuardIntact());
  }
}

TEST_F(PagedTest, FailuresEndTheCall) {
  // A write whose second chunk reads back differently: -1, the first chunk written.
  tamper = [](std::size_t index, const Bytes&, std::vector<Response>& r) {
    // Frames 0 and 2 are page selects and 1 and 3 the writes, so index 3 is the second chunk: 40
    // bytes at offset 224. The call stops there and page 1 is not selected.
    if (index == 3) r[0].data[5] ^= 0x20;
  };
  const Bytes data = Pattern(300, 1);
  EXPECT_EQ(IC_DirectWrite(handle, 0, 0, 300, data.data()), IC_ERR_FAIL);
  EXPECT_EQ(Frames().size(), 4u);
  EXPECT_EQ(Slice(card.memory, 0, 224), Slice(data, 0, 224));

  // A reply shorter than the chunk counts as a difference; a longer one is fine.
  tamper = [](std::size_t, const Bytes& f, std::vector<Response>& r) {
    // Here one missing byte is a failure, whereas the flat write compares just what a short report
    // holds.
    if (f[1] == 'W') r[0].data.pop_back();
  };
  EXPECT_EQ(IC_WriteByBuffer(handle, 0, 0, 8, data.data()), IC_ERR_FAIL);
  tamper = [](std::size_t, const Bytes& f, std::vector<Response>& r) {
    if (f[1] == 'W') r[0].data.resize(256, 0);
  };
  EXPECT_EQ(IC_WriteByBuffer(handle, 0, 0, 8, data.data()), 0);

  // A refused page select ends the call before its chunk is sent.
  tamper = nullptr;
  // The reader now refuses the select frame itself, and its code comes back negated.
  reader.acceptance = 0x91;
  reader.Clear();
  GuardedBuffer buffer(8);
  EXPECT_EQ(IC_DirectRead(handle, 0, 0, 8, buffer.data()), -0x91);
  line.ClearRecord();
  reader.acceptance = 0;
  tamper = [](std::size_t, const Bytes& f, std::vector<Response>& r) {
    if (f[1] == 'w') r[0].status = 0x05;
  };
  // A failing status is passed on negated, which keeps it apart from the general failure a
  // differing report gives.
  EXPECT_EQ(IC_DirectWrite(handle, 0, 0, 8, data.data()), -5);
}

TEST_F(PagedTest, HexWritesConvertFirstAndPassTheResultOn) {
  char text[] = "0a1b";
  EXPECT_EQ(IC_DirectWrite_Hex(handle, 2, 10, 2, text), 0);
  EXPECT_STREQ(text, "0A1B");
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{{0x04, 0x51, 0x02, 0x00}, {0x06, 0x77, 0x0A, 0x00, 0x0A, 0x1B}}));
  reader.Clear();
  char other[] = "ff00";
  EXPECT_EQ(IC_WriteByBuffer_Hex(handle, 2, 10, 2, other), 0);
  EXPECT_EQ(Frames()[1], (Bytes{0x06, 0x57, 0x0A, 0x00, 0xFF, 0x00}));

  tamper = [](std::size_t, const Bytes&, std::vector<Response>& r) {
    if (!r.empty()) r[0].data[0] ^= 1;
  };
  char failing[] = "abcd";
  EXPECT_EQ(IC_DirectWrite_Hex(handle, 0, 0, 2, failing), IC_ERR_FAIL);
  EXPECT_STREQ(failing, "ABCD");
}

// Zero and small digits must keep both places, as in "00". The buffer holds exactly six characters
// and the guard stays intact, so no terminator is written; the string is therefore built with an
// explicit length.
TEST_F(PagedTest, DirectReadHexOfThreeBytes) {
  card.memory[264 * 5 + 7] = 0x00;
  card.memory[264 * 5 + 8] = 0xAB;
  card.memory[264 * 5 + 9] = 0x3C;
  GuardedBuffer text(6);
  EXPECT_EQ(IC_DirectRead_Hex(handle, 5, 7, 3, text.text()), 0);
  EXPECT_EQ(std::string(text.text(), 6), "00AB3C");
  EXPECT_TRUE(text.GuardIntact());
}

}  // namespace
}  // namespace zelmar::test
