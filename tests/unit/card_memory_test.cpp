// The memory calls against the software reader's card models on the simulated line: what
// the library writes is what the card holds, and the card's rules show in the results.
#if __has_include("reader/reader.h")

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reader::CardType;

// Test data in which misplaced bytes show. 29 is odd, so i * 29 runs through all 256 byte values
// before it repeats, and i >> 8 shifts each further block of 256. With seed 3, byte 0 is 3, byte 1
// is 32 and byte 256 is 4, so a chunk written 256 bytes off does not compare equal.
Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 29 + seed + (i >> 8));
  return b;
}

// Copies n bytes starting at from. The range must lie inside b, as nothing checks it here.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Base for tests that need a card. It has no SetUp of its own, because the card type differs: a
// test, or a derived SetUp, calls Insert before it uses the handle or Card().
class CardModelTest : public ::testing::Test {
 protected:
  // The order counts: the reader must be attached before IC_InitType, which needs an answer from
  // the far end. The enum's number is passed as the library's type code. A failing ASSERT leaves
  // only this helper, and the calling test would still run on.
  void Insert(CardType type, const reader::CardOptions& options = {}) {
    far = std::make_unique<reader::Reader>(type, options);
    line.SetFarEnd(far.get());
    handle = line.Open();
    ASSERT_NE(handle, -1);
    ASSERT_EQ(IC_InitType(handle, static_cast<int>(type)), 0);
  }
  void TearDown() override {
    if (handle != -1) IC_ExitComm(handle);
  }
  // Gives the model itself, so a test can look at or change the card without going through the
  // library. It dereferences far, which is null until Insert has run.
  reader::Card& Card() { return *far->GetCard(); }

  // Declared before line so that it is destroyed after it: the line holds a plain pointer to this
  // reader.
  std::unique_ptr<reader::Reader> far;
  sim::SimLine line{"COM1"};
  ReaderHandle handle = -1;
};

// 1 and 0 are both good answers, card present and card gone; the error codes are negative.
TEST_F(CardModelTest, StatusFollowsTheCard) {
  Insert(CardType::kEeprom8);
  EXPECT_EQ(IC_Status(handle), 1);
  EXPECT_EQ(IC_Down(handle), 0);
  EXPECT_EQ(IC_Pushout(handle), 0);
  EXPECT_EQ(IC_Status(handle), 0);
}

TEST_F(CardModelTest, EepromWriteThenReadBack) {
  Insert(CardType::kEeprom8, {.size = 4096, .pages = 0});
  const Bytes data = Pattern(700, 3);
  // 700 bytes do not fit one command, whose length is a single byte, so this also covers the
  // splitting and the address of each piece.
  EXPECT_EQ(IC_Write(handle, 5, 700, data.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 5, 700), data);
  Bytes back(700);
  EXPECT_EQ(IC_Read(handle, 5, 700, back.data()), 0);
  EXPECT_EQ(back, data);

  const Bytes paged = Pattern(300, 8);
  // 1003 is odd, so the write starts inside a page and has to be cut at the page ends.
  EXPECT_EQ(IC_Write24(handle, 1003, 300, paged.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 1003, 300), paged);

  // Lower case goes in and upper case comes out. Three bytes give exactly six characters, and the
  // buffer has no room reserved for a terminator.
  std::string text = "00ff7e";
  EXPECT_EQ(IC_Write_Hex(handle, 2000, 3, text.data()), 0);
  std::string read(6, ' ');
  EXPECT_EQ(IC_Read_Hex(handle, 2000, 3, read.data()), 0);
  EXPECT_EQ(read, "00FF7E");

  EXPECT_EQ(IC_Erase(handle, 5, 100), 0);
  EXPECT_EQ(Slice(Card().memory, 5, 100), Bytes(100, 0xFF));
}

TEST_F(CardModelTest, Eeprom32PageAlignedWrite) {
  Insert(CardType::kEeprom32);
  const Bytes data = Pattern(100, 1);
  // 40 is not a multiple of 32, so the first piece has to stop short of a full page.
  EXPECT_EQ(IC_Write64(handle, 40, 100, data.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 40, 100), data);
}

TEST_F(CardModelTest, FlashPagesAcrossPageEnds) {
  Insert(CardType::kFlash264);
  const Bytes data = Pattern(600, 4);
  // Offset 100 leaves 164 bytes in page 0; 264 fill page 1 and 172 go to page 2, together 600. In
  // the model the pages lie end to end, so the data is one stretch from 100.
  EXPECT_EQ(IC_DirectWrite(handle, 0, 100, 600, data.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 100, 600), data);
  Bytes back(600);
  EXPECT_EQ(IC_DirectRead(handle, 0, 100, 600, back.data()), 0);
  EXPECT_EQ(back, data);

  const Bytes other = Pattern(300, 6);
  // Page 2 has 14 bytes left from offset 250, page 3 takes 264 and page 4 the last 22. The linear
  // start is 2 * 264 + 250 = 778.
  EXPECT_EQ(IC_WriteByBuffer(handle, 2, 250, 300, other.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 2 * 264 + 250, 300), other);
  std::string text(600, ' ');
  EXPECT_EQ(IC_DirectRead_Hex(handle, 2, 250, 300, text.data()), 0);
  std::string hex = "0a0b0c";
  // Offset 263 is the last byte of page 3, so one byte lands there and two at the start of page 4.
  EXPECT_EQ(IC_DirectWrite_Hex(handle, 3, 263, 3, hex.data()), 0);
  EXPECT_EQ(Slice(Card().memory, 3 * 264 + 263, 3), (Bytes{0x0A, 0x0B, 0x0C}));
}

class Sle4442Test : public CardModelTest {
 protected:
  // The card takes writes only after its security code has been presented, so this comes before
  // the tests' own calls. The model keeps the code in secret, apart from the main memory.
  void SetUp() override {
    Insert(CardType::kSle4442);
    const Bytes code = Card().secret;
    ASSERT_EQ(IC_CheckPass_SLE4442(handle, code.data()), 0);
  }
};

TEST_F(Sle4442Test, ProtectedByteMakesTheWriteFailAndKeepsItsValue) {
  Card().memory[5] = 0x12;
  Card().protection[5] = 1;
  const Bytes data = Pattern(8, 0x40);
  // Byte 5 of the pattern is 5 * 29 + 0x40 = 0xD1, which differs from the stored 0x12, so the
  // mismatch is certain. The failure does not mean that nothing was written: the bytes on both
  // sides are stored.
  EXPECT_EQ(IC_Write(handle, 0, 8, data.data()), IC_ERR_WRITE);
  EXPECT_EQ(Card().memory[5], 0x12);
  EXPECT_EQ(Slice(Card().memory, 0, 5), Slice(data, 0, 5));
  EXPECT_EQ(Slice(Card().memory, 6, 2), Slice(data, 6, 2));
}

TEST_F(Sle4442Test, ProtectionFlagsReadAndSet) {
  Bytes flags(8, 0xEE);
  EXPECT_EQ(IC_ReadProtection(handle, 4, 8, flags.data()), 0);
  EXPECT_EQ(flags, Bytes(8, 0));

  // A byte is protected by giving its present contents.
  Bytes contents = Slice(Card().memory, 6, 3);
  EXPECT_EQ(IC_WriteProtection(handle, 6, 3, contents.data()), 0);
  EXPECT_EQ(Slice(Card().protection, 6, 3), Bytes(3, 1));
  EXPECT_EQ(IC_ReadProtection(handle, 4, 8, flags.data()), 0);
  // One flag byte per address, starting at 4, so the protected addresses 6, 7 and 8 are entries 2,
  // 3 and 4.
  EXPECT_EQ(flags, (Bytes{0, 0, 1, 1, 1, 0, 0, 0}));

  const Bytes data = Pattern(4, 0x70);
  // Addresses 6 to 8 are protected and 9 is not. The call fails, yet byte 9 has taken its new
  // value.
  EXPECT_EQ(IC_Write(handle, 6, 4, data.data()), IC_ERR_WRITE);
  EXPECT_EQ(Card().memory[9], data[3]);
}

class Sle4428Test : public CardModelTest {
 protected:
  // Unlike the 4442 model, this card keeps its two code bytes in main memory, so the code is read
  // from there before it is presented.
  void SetUp() override {
    Insert(CardType::kSle4428);
    const Bytes code = Slice(Card().memory, reader::Sle4428Card::kCodeAddress, 2);
    ASSERT_EQ(IC_CheckPass_SLE4428(handle, code.data()), 0);
  }
};

TEST_F(Sle4428Test, ReadWithProtectionGivesDataThenFlagsAsCharacters) {
  Card().memory[20] = 0xA0;
  Card().memory[21] = 0xA1;
  Card().protection[21] = 1;
  // For n bytes the call fills 2n: first the data, then one character per byte, '0' or '1'. The
  // 0xEE filler shows that it stops after four here.
  Bytes buffer(4 + 8, 0xEE);
  EXPECT_EQ(IC_ReadWithProtection(handle, 20, 2, buffer.data()), 0);
  EXPECT_EQ(buffer, (Bytes{0xA0, 0xA1, '0', '1', 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(Sle4428Test, WriteWithProtectionProtectsWhatItWrites) {
  // Not const, because the call writes the reader's reports back into the caller's buffer.
  Bytes data = Pattern(300, 2);
  const Bytes original = data;
  EXPECT_EQ(IC_WriteWithProtection(handle, 100, 300, data.data()), 0);
  EXPECT_EQ(data, original);  // the reports: the bytes as stored
  EXPECT_EQ(Slice(Card().memory, 100, 300), original);
  EXPECT_EQ(Slice(Card().protection, 100, 300), Bytes(300, 1));

  Bytes buffer(8);
  // The read covers 98 to 101, across the start of the protected stretch, so the flags change from
  // '0' to '1' in the middle.
  EXPECT_EQ(IC_ReadWithProtection(handle, 98, 4, buffer.data()), 0);
  EXPECT_EQ(Slice(buffer, 4, 4), (Bytes{'0', '0', '1', '1'}));

  const Bytes again = Pattern(4, 9);
  // Again a partial result: 98 and 99 take the new bytes, while 100 and 101 keep theirs.
  EXPECT_EQ(IC_Write(handle, 98, 4, again.data()), IC_ERR_WRITE);
  EXPECT_EQ(Slice(Card().memory, 98, 2), Slice(again, 0, 2));
  EXPECT_EQ(Slice(Card().memory, 100, 2), Slice(original, 0, 2));
}

TEST_F(Sle4428Test, WriteProtectionProtectsBytesGivenTheirContents) {
  // The present contents are read first because the card protects a byte only when it is given the
  // value it already holds.
  Bytes contents = Slice(Card().memory, 0, 4);
  EXPECT_EQ(IC_WriteProtection(handle, 0, 4, contents.data()), 0);
  EXPECT_EQ(Slice(Card().protection, 0, 4), Bytes(4, 1));
}

}  // namespace
}  // namespace zelmar

#endif
