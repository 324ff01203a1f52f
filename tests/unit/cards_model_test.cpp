// Card security calls against the software reader's card models on the simulated line:
// codes right and wrong until a card locks, changed codes, zones, selectors, fuses, erase,
// and the 4406 counter, whose every deduction the card's physics must accept.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/sim_line.h"
#include "src/cards/deduct_4406.h"
#include "tests/support/frames.h"
#include "tests/unit/counter_4406_examples.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

using test::CounterPattern;

using reader::Bytes;
using reader::CardType;
namespace code = reader::code;

// The library hands a reader status back negated, so the expected results can be written with the
// status names of the reader.
IcResult Refused(std::uint8_t status) { return static_cast<IcResult>(-status); }

// One fixture for all card types: the calls run against a software reader holding a card of
// `kType`, and tests can look into that card directly to see what a call really did to it.
template <CardType kType>
class OnCard : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetFarEnd(&reader);
    handle = line.Open();
    ASSERT_NE(handle, -1);
    // Done after the open so that the journal holds only the frames of the calls under test.
    reader.ClearRecords();
  }
  void TearDown() override { IC_ExitComm(handle); }

  // Takes the frames out of the reader's journal in order. A frame that did not reach the reader
  // is not in the journal, which the time-out test on the 4406 relies on.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const reader::JournalEntry& e : reader.Journal()) frames.push_back(e.frame);
    return frames;
  }

  // Must outlive `line`, which points to it; being declared first, it is destroyed after the line.
  reader::Reader reader{kType};
  sim::SimLine line{"CARDMODEL"};
  ReaderHandle handle = -1;
};

// --- SLE4442 ---

using OnSle4442 = OnCard<CardType::kSle4442>;

// The count goes 3, 2 after one wrong code, and back to 3 after the right one, so only wrong codes
// in a row lead to the lock: 2, 1, 0.
TEST_F(OnSle4442, WrongCodesCostAttemptsUntilTheCardLocks) {
  const unsigned char right[] = {0xFF, 0xFF, 0xFF};
  const unsigned char wrong[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 3);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, wrong), Refused(code::kWrongCode));
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 2);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, right), 0);
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 3);
  for (const int left : {2, 1, 0}) {
    EXPECT_EQ(IC_CheckPass_SLE4442(handle, wrong), Refused(code::kWrongCode));
    EXPECT_EQ(IC_ReadCount_SLE4442(handle), left);
  }
  // At zero the right code is refused as well, and with a status of its own, so a caller can tell
  // a locked card from a mistyped code.
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, right), Refused(code::kLocked));
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 0);
  EXPECT_TRUE(reader.CardAs<reader::Sle4442Card>().Locked());
}

TEST_F(OnSle4442, AChangedCodeReplacesTheOld) {
  char old[] = "ffffff";
  char fresh[] = "a1b2c3";
  // This refused call may already have upper-cased `fresh`. That does no harm to its second use
  // below, because both spellings give the same bytes.
  EXPECT_EQ(IC_ChangePass_4442hex(handle, fresh), Refused(code::kNeedCode));  // not presented
  EXPECT_EQ(IC_CheckPass_4442hex(handle, old), 0);
  EXPECT_EQ(IC_ChangePass_4442hex(handle, fresh), 0);
  EXPECT_EQ(reader.GetCard()->secret, (Bytes{0xA1, 0xB2, 0xC3}));
  EXPECT_EQ(IC_CheckPass_4442hex(handle, old), Refused(code::kWrongCode));
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 2);
  const unsigned char fresh_bytes[] = {0xA1, 0xB2, 0xC3};
  // Presenting the new code brings the counter back to 3 and leaves the card open for the next
  // change, which needs a presented code just as the first did.
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, fresh_bytes), 0);
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), 3);
  const unsigned char third[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(IC_ChangePass_SLE4442(handle, third), 0);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, fresh_bytes), Refused(code::kWrongCode));
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, third), 0);
}

// --- SLE4428 ---

using OnSle4428 = OnCard<CardType::kSle4428>;

// Eight attempts here against three on the 4442. A right code, given in hex, must refill the
// counter just as the byte form does.
TEST_F(OnSle4428, EightAttemptsThenLockedAndAChangedCode) {
  const unsigned char right[] = {0xFF, 0xFF};
  const unsigned char wrong[] = {0x00, 0x01};
  EXPECT_EQ(IC_ReadCount_SLE4428(handle), 8);
  EXPECT_EQ(IC_CheckPass_SLE4428(handle, wrong), Refused(code::kWrongCode));
  EXPECT_EQ(IC_ReadCount_SLE4428(handle), 7);
  char hex[] = "ffff";
  EXPECT_EQ(IC_CheckPass_4428hex(handle, hex), 0);
  EXPECT_EQ(IC_ReadCount_SLE4428(handle), 8);
  char fresh[] = "be05";
  EXPECT_EQ(IC_ChangePass_4428hex(handle, fresh), 0);
  EXPECT_EQ(IC_CheckPass_SLE4428(handle, right), Refused(code::kWrongCode));
  const unsigned char fresh_bytes[] = {0xBE, 0x05};
  EXPECT_EQ(IC_CheckPass_SLE4428(handle, fresh_bytes), 0);
  const unsigned char third[] = {0x44, 0x28};
  EXPECT_EQ(IC_ChangePass_SLE4428(handle, third), 0);
  EXPECT_EQ(IC_CheckPass_SLE4428(handle, fresh_bytes), Refused(code::kWrongCode));
  // The old code refused just above has already cost one attempt of the eight, so the loop begins
  // at 6 and needs seven more wrong codes to reach 0.
  for (int left = 6; left >= 0; --left) {
    EXPECT_EQ(IC_CheckPass_SLE4428(handle, wrong), Refused(code::kWrongCode));
    EXPECT_EQ(IC_ReadCount_SLE4428(handle), left);
  }
  EXPECT_EQ(IC_CheckPass_SLE4428(handle, third), Refused(code::kLocked));
  EXPECT_EQ(IC_ReadCount_SLE4428(handle), 0);
}

// --- 102 ---

class On102 : public OnCard<CardType::k102> {
 protected:
  reader::Card102& Card() { return reader.CardAs<reader::Card102>(); }
  // Reads the card's memory directly, not through the line, so that a test does not depend on the
  // library's own reading to judge its writing.
  Bytes At(std::size_t address, std::size_t count) {
    return Bytes(Card().memory.begin() + static_cast<std::ptrdiff_t>(address),
                 Card().memory.begin() + static_cast<std::ptrdiff_t>(address + count));
  }
};

// Four attempts on this card. The counter is read after every step because it is the only sign of
// how close the card is to locking.
TEST_F(On102, SecurityCodeRightAndWrongUntilLockedWithTheCounterEachStep) {
  const unsigned char right[] = {0xFF, 0xFF};
  const unsigned char wrong[] = {0x10, 0x20};
  EXPECT_EQ(IC_ReadCount_102(handle), 4);
  EXPECT_EQ(IC_CheckPass_102(handle, wrong), Refused(code::kWrongCode));
  EXPECT_EQ(IC_ReadCount_102(handle), 3);
  char hex[] = "ffff";
  EXPECT_EQ(IC_CheckPass_102hex(handle, hex), 0);
  EXPECT_EQ(IC_ReadCount_102(handle), 4);
  for (const int left : {3, 2, 1, 0}) {
    EXPECT_EQ(IC_CheckPass_102(handle, wrong), Refused(code::kWrongCode));
    EXPECT_EQ(IC_ReadCount_102(handle), left);
  }
  EXPECT_EQ(IC_CheckPass_102(handle, right), Refused(code::kLocked));
  EXPECT_TRUE(Card().Locked());
}

TEST_F(On102, ChangedCodesOfTheCardAndBothZones) {
  const unsigned char factory[] = {0xFF, 0xFF};
  // An assertion, because the code changes that follow depend on the card having been opened;
  // going on without it would only produce a string of follow-on failures.
  ASSERT_EQ(IC_CheckPass_102(handle, factory), 0);
  const unsigned char code[] = {0x10, 0x20};
  EXPECT_EQ(IC_ChangePass_102(handle, code), 0);
  EXPECT_EQ(At(10, 2), (Bytes{0x10, 0x20}));
  EXPECT_EQ(IC_CheckPass_102(handle, factory), Refused(code::kWrongCode));
  // The new code is presented again after the old one was refused, so the card is open once more
  // before the next change.
  EXPECT_EQ(IC_CheckPass_102(handle, code), 0);
  char codeHex[] = "3040";
  EXPECT_EQ(IC_ChangePass_102hex(handle, codeHex), 0);
  EXPECT_EQ(IC_CheckPass_102(handle, code), Refused(code::kWrongCode));
  const unsigned char code2[] = {0x30, 0x40};
  EXPECT_EQ(IC_CheckPass_102(handle, code2), 0);

  const unsigned char zone1[] = {1, 2, 3, 4, 5, 6};
  const unsigned char zone2[] = {7, 8, 9, 10};
  const unsigned char factory6[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(IC_CheckAZPass_102(handle, 1, factory6), 0);
  EXPECT_EQ(IC_CheckAZPass_102(handle, 2, factory6), 0);  // the first four bytes count
  EXPECT_EQ(IC_ChangeAZPass_102(handle, 1, zone1), 0);
  EXPECT_EQ(IC_ChangeAZPass_102(handle, 2, zone2), 0);
  EXPECT_EQ(At(86, 6), Bytes(zone1, zone1 + 6));
  EXPECT_EQ(At(156, 4), Bytes(zone2, zone2 + 4));
  // With both zones changed, each is tried with a wrong code and then its own. Zone 2 is offered
  // the code of zone 1, whose first four bytes 1, 2, 3, 4 differ from 7, 8, 9, 10, which shows
  // that the zones keep separate codes.
  EXPECT_EQ(IC_CheckAZPass_102(handle, 1, factory6), Refused(code::kWrongCode));
  EXPECT_EQ(IC_CheckAZPass_102(handle, 1, zone1), 0);
  EXPECT_EQ(IC_CheckAZPass_102(handle, 2, zone1), Refused(code::kWrongCode));
  EXPECT_EQ(IC_CheckAZPass_102(handle, 2, zone2), 0);
  char zone1Hex[] = "a1a2a3a4a5a6";
  char zone2Hex[] = "b1b2b3b4";
  EXPECT_EQ(IC_ChangeAZPass_102hex(handle, 1, zone1Hex), 0);
  EXPECT_EQ(IC_ChangeAZPass_102hex(handle, 2, zone2Hex), 0);
  EXPECT_STREQ(zone1Hex, "A1A2A3A4A5A6");
  EXPECT_EQ(At(86, 6), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(At(156, 4), (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
  // Mixed case on purpose: the hex forms must read either spelling of a letter as the same value.
  char zone1Check[] = "A1a2A3a4A5a6";
  EXPECT_EQ(IC_CheckAZPass_102hex(handle, 1, zone1Check), 0);
  char zone2Check[] = "b1b2b3b4";
  EXPECT_EQ(IC_CheckAZPass_102hex(handle, 2, zone2Check), 0);
}

// Erase: inside the bounds the stretch becomes FF; outside them nothing reaches the card.
TEST_F(On102, EraseWithinItsBounds) {
  const unsigned char factory[] = {0xFF, 0xFF};
  ASSERT_EQ(IC_CheckPass_102(handle, factory), 0);
  // Fills 22 to 177 with a value that is not FF, written straight into the card, so that an erase
  // is visible and its end can be found.
  std::fill(Card().memory.begin() + 22, Card().memory.begin() + 178, 0x5A);
  EXPECT_EQ(IC_Erase_102(handle, 22, 64), 0);
  EXPECT_EQ(At(22, 64), Bytes(64, 0xFF));
  // 64 bytes from 22 end at 85. The two bytes behind must still be 5A, or the erase ran too far.
  EXPECT_EQ(At(86, 2), (Bytes{0x5A, 0x5A}));
  EXPECT_EQ(IC_Erase_102(handle, 0, 178), 0);
  // The check begins at address 2 and runs to 177, the last byte of the longest stretch allowed;
  // the first two bytes are not compared.
  EXPECT_EQ(At(2, 176), Bytes(176, 0xFF));
  reader.ClearRecords();
  // Too long, odd length, odd address, and nothing to erase. The empty journal afterwards shows
  // that the library refused these itself, not the card.
  for (const auto& [address, length] :
       std::vector<std::pair<int, int>>{{22, 180}, {22, 3}, {23, 2}, {22, 0}}) {
    EXPECT_EQ(IC_Erase_102(handle, address, length), IC_ERR_PARAM);
  }
  EXPECT_TRUE(reader.Journal().empty());
}

// Once the fuse is blown the issuer areas keep their bytes: a code change of a zone no
// longer reads back.
TEST_F(On102, TheFuseMakesTheIssuerAreasReadOnly) {
  const unsigned char factory[] = {0xFF, 0xFF};
  // Blowing the fuse is one-way, so the card wants its security code first; the refused attempt
  // must leave it unblown for the rest of the test.
  EXPECT_EQ(IC_Fuse_102(handle), Refused(code::kNeedCode));
  ASSERT_EQ(IC_CheckPass_102(handle, factory), 0);
  EXPECT_EQ(IC_Fuse_102(handle), 0);
  EXPECT_TRUE(Card().fused);
  const unsigned char zone1[] = {1, 2, 3, 4, 5, 6};
  // Put into the card directly. The change starts by wiping with FF, and against a stored 00 that
  // keeps its value the wipe cannot read back, so the call ends with IC_ERR_WRITE.
  Card().memory[86] = 0x00;
  EXPECT_EQ(IC_ChangeAZPass_102(handle, 1, zone1), IC_ERR_WRITE);
  EXPECT_EQ(Card().memory[86], 0x00);
  // The security code itself can still be changed.
  const unsigned char code[] = {0x12, 0x34};
  EXPECT_EQ(IC_ChangePass_102(handle, code), 0);
}

// --- 1604 ---

class On1604 : public OnCard<CardType::k1604> {
 protected:
  reader::Card1604& Card() { return reader.CardAs<reader::Card1604>(); }
};

TEST_F(On1604, EveryCodeOfTheSelectorTableAndItsCounter) {
  const unsigned char factory[] = {0xFF, 0xFF};
  const unsigned char wrong[] = {0x00, 0x00};
  // The card's own code, selector 0, has to be open before the zone codes can be tried, which is
  // why this is an assertion.
  ASSERT_EQ(IC_CheckPass_1604(handle, 0, factory), 0);
  const std::pair<int, int> counters[] = {{0, 12},    {1, 23},    {11, 26},
                                          {12, 1226}, {13, 1487}, {14, 1748}};
  for (const auto& [selector, address] : counters) {
    SCOPED_TRACE(selector);
    EXPECT_EQ(IC_ReadCount_1604(handle, selector), 8);
    if (selector == 0) continue;  // a wrong card code would close every zone
    EXPECT_EQ(IC_CheckPass_1604(handle, selector, wrong), Refused(code::kWrongCode));
    EXPECT_EQ(IC_ReadCount_1604(handle, selector), 7);
    // The counter is also looked at in the card's memory: a wrong code must clear one bit at this
    // selector's own address, not merely lower the number the library returns.
    EXPECT_EQ(std::popcount(Card().memory[static_cast<std::size_t>(address)]), 7);
    EXPECT_EQ(IC_CheckPass_1604(handle, selector, factory), 0);
    EXPECT_EQ(IC_ReadCount_1604(handle, selector), 8);
  }
  // Each selector changes the code at its own address, and only that one opens.
  for (const reader::Card1604::CodeSlot& slot : reader::Card1604::kCodes) {
    SCOPED_TRACE(slot.selector);
    // The selector itself is the first byte, so each code in the table becomes different. If two
    // selectors led to the same address, or a call used the wrong one, the check of memory or of
    // the code would fail.
    const unsigned char fresh[] = {static_cast<unsigned char>(slot.selector), 0x5A};
    EXPECT_EQ(IC_ChangePass_1604(handle, slot.selector, fresh), 0);
    EXPECT_EQ(Card().memory[slot.address], slot.selector);
    EXPECT_EQ(Card().memory[slot.address + 1u], 0x5A);
    EXPECT_EQ(IC_CheckPass_1604(handle, slot.selector, fresh), 0);
  }
  char hex[] = "c0de";
  EXPECT_EQ(IC_ChangePass_1604hex(handle, 13, hex), 0);
  EXPECT_EQ(Card().memory[1485], 0xC0);
  // The code that the loop above gave to selector 13. After the hex change it must no longer open
  // the zone.
  const unsigned char old13[] = {13, 0x5A};
  EXPECT_EQ(IC_CheckPass_1604(handle, 13, old13), Refused(code::kWrongCode));
  char check[] = "C0dE";
  EXPECT_EQ(IC_CheckPass_1604hex(handle, 13, check), 0);
}

// Selector 0 has eight attempts. It is kept apart from the other selectors because a locked card
// code would end any test that still needed the zones.
TEST_F(On1604, CardCodeWrongUntilLocked) {
  const unsigned char factory[] = {0xFF, 0xFF};
  const unsigned char wrong[] = {0x01, 0x02};
  for (int left = 7; left >= 0; --left) {
    EXPECT_EQ(IC_CheckPass_1604(handle, 0, wrong), Refused(code::kWrongCode));
    EXPECT_EQ(IC_ReadCount_1604(handle, 0), left);
  }
  EXPECT_EQ(IC_CheckPass_1604(handle, 0, factory), Refused(code::kLocked));
}

TEST_F(On1604, TheFuseNeedsTheCardCode) {
  EXPECT_EQ(IC_Fuse_1604(handle), Refused(code::kNeedCode));
  const unsigned char factory[] = {0xFF, 0xFF};
  ASSERT_EQ(IC_CheckPass_1604(handle, 0, factory), 0);
  EXPECT_EQ(IC_Fuse_1604(handle), 0);
  EXPECT_TRUE(Card().fused);
}

// --- 4406 ---

class On4406 : public OnCard<CardType::k4406> {
 protected:
  reader::Card4406& Card() { return reader.CardAs<reader::Card4406>(); }
  // Puts the five stages at 8 to 12 directly, past the reader and the rules the card applies to
  // writes, so a test can start from a state with more bits set than the last one left.
  void Load(const Bytes& stages) {
    std::copy(stages.begin(), stages.end(), Card().memory.begin() + 8);
  }
  Bytes Stages() { return Bytes(Card().memory.begin() + 8, Card().memory.begin() + 13); }
};

using test::WriteFrame;
const Bytes kReadCounter{0x05, 'R', 0x08, 0x00, 0x05};

TEST_F(On4406, WorkedExamplesFrameByFrame) {
  for (const test::DeductionExample& c : test::kDeductionExamples) {
    SCOPED_TRACE(c.amount);
    Load(c.before);
    reader.ClearRecords();
    // This read goes into the journal as well, which is why two counter reads come before the
    // write in the expected frames: one from here and one from the deduction.
    const int value = static_cast<std::uint16_t>(IC_RValue(handle));
    EXPECT_EQ(IC_DEValue(handle, c.amount), 0);
    EXPECT_EQ(Frames(), (std::vector<Bytes>{kReadCounter, kReadCounter, WriteFrame(8, c.after)}));
    EXPECT_EQ(Stages(), c.after);
    EXPECT_EQ(static_cast<std::uint16_t>(IC_RValue(handle)), value - c.amount);
  }
  Load({0x01, 0x0F, 0x3F, 0xF8, 0xF0});
  reader.ClearRecords();
  // The stages just loaded are worth 6572, so this asks for one more than there is.
  EXPECT_EQ(IC_DEValue(handle, 6573), IC_ERR_FAIL);
  EXPECT_EQ(Frames(), std::vector<Bytes>{kReadCounter});
}

TEST_F(On4406, FuseAndSetTheValueFrameByFrame) {
  Load({0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(IC_Fuse_4406(handle, 1000), 0);
  // The first read settles whether 1000 can be reached, the FE clears the fuse bit, the next read
  // gives the new value, and the last two frames are an ordinary deduction of 33352 - 1000 =
  // 32352.
  EXPECT_EQ(Frames(),
            (std::vector<Bytes>{kReadCounter, WriteFrame(8, {0xFE}), kReadCounter, kReadCounter,
                                WriteFrame(8, {0x00, 0x01, 0x7F, 0x0F, 0xFF})}));
  EXPECT_EQ(Stages(), (Bytes{0x00, 0x01, 0x7F, 0x0F, 0xFF}));
  EXPECT_EQ(IC_RValue(handle), 1000);
  // Fused now: the value can only go down, and a figure above it is refused untouched.
  reader.ClearRecords();
  // The first stage is now 00, so clearing its fuse bit costs nothing more and the limit is the
  // present value of 1000; 1001 is refused after the read alone.
  EXPECT_EQ(IC_Fuse_4406(handle, 1001), IC_ERR_PARAM);
  EXPECT_EQ(Frames(), std::vector<Bytes>{kReadCounter});
  EXPECT_EQ(IC_Fuse_4406(handle, 0), 0);
  EXPECT_EQ(IC_RValue(handle), 0);
}

TEST_F(On4406, PasswordAndCounterByte) {
  const unsigned char right[] = {0xFF, 0xFF, 0xFF};
  const unsigned char wrong[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(IC_CheckPass_4406(handle, wrong), Refused(code::kWrongCode));
  EXPECT_EQ(IC_CheckPass_4406(handle, right), 0);
  // Address 9 holds a counter stage too, but this call just counts the bits of that one byte: A0
  // has two.
  Card().memory[9] = 0xA0;
  EXPECT_EQ(IC_ReadCount_4406(handle), 2);
}

using counter = std::array<std::uint8_t, 5>;

// Every counter state the card can hold: each deduction the library computes is a write the
// card's physics stores as it is, worth exactly the balance less the amount; refusals only
// above the balance. For a sample of states, every amount; for all, a spread of amounts.
TEST(Deduct4406OnTheCard, EveryStateEveryWriteIsOneThePhysicsAccepts) {
  int failures = 0;
  int index = 0;
  std::uint32_t seed = 777;
  // Compares one computed deduction with the card model. Above the balance only IC_ERR_FAIL will
  // do. Otherwise the new pattern must pass through the card's write rules unchanged and be worth
  // the balance less the amount; the result is tested first, so a failed deduction is not judged
  // by its pattern.
  const auto check = [&](const counter& from, int amount) {
    const cards::counter4406::Deduction d = cards::counter4406::Deduct(from, amount);
    const int balance = static_cast<int>(reader::Card4406::ValueOf(from));
    bool ok;
    if (amount > balance) {
      ok = d.result == IC_ERR_FAIL;
    } else {
      ok = d.result == 0 && reader::Card4406::Physics(from, d.next) == d.next &&
           static_cast<int>(reader::Card4406::ValueOf(d.next)) == balance - amount;
    }
    // Every failure is counted, but only the first five are printed, as a real fault could
    // otherwise fill the log with many thousands of lines.
    if (!ok && ++failures <= 5) {
      ADD_FAILURE() << "stages " << int(from[0]) << ' ' << int(from[1]) << ' ' << int(from[2])
                    << ' ' << int(from[3]) << ' ' << int(from[4]) << " amount " << amount
                    << " result " << d.result;
    }
  };
  for (int d0 = 0; d0 <= 8; ++d0)
    for (int d1 = 0; d1 <= 8; ++d1)
      for (int d2 = 0; d2 <= 8; ++d2)
        for (int d3 = 0; d3 <= 8; ++d3)
          for (int d4 = 0; d4 <= 8; ++d4, ++index) {
            // The five loops give 9 to the power of 5, or 59049, combinations. `index` shifts the
            // second argument from state to state, so the test does not stay with one fixed choice
            // for each digit.
            const counter from = {CounterPattern(d0, index + 2), CounterPattern(d1, index),
                                  CounterPattern(d2, index + 1), CounterPattern(d3, index + 2),
                                  CounterPattern(d4, index)};
            const int balance = static_cast<int>(reader::Card4406::ValueOf(from));
            // Picks 60 of the states, those with index 1, 998 and so on, for a run through every
            // amount up to one above the balance. Doing that for all of them would take far too
            // many steps.
            if (index % 997 == 1) {
              for (int amount = 0; amount <= balance + 1; ++amount) check(from, amount);
              continue;
            }
            // Powers of eight and their neighbours sit where one stage has to borrow from the
            // next, and the last three amounts lie around the balance itself. In small states
            // several of the fixed amounts exceed the balance and test the refusal.
            for (const int amount : {0, 1, 8, 63, 64, 512, 4095, 4096, balance / 3, balance - 1,
                                     balance, balance + 1}) {
              // With a balance of 0, `balance - 1` is negative and is skipped: `Deduct` is tested
              // here only with amounts of zero or more.
              if (amount >= 0) check(from, amount);
            }
            for (int r = 0; r < 8 && balance > 0; ++r) {
              // Unsigned arithmetic wraps around by definition, and the seed is fixed, so each run
              // tries the same amounts and a failure can be repeated. The remainder keeps them
              // between 0 and the balance.
              seed = seed * 1664525u + 1013904223u;
              check(from, static_cast<int>(seed % static_cast<std::uint32_t>(balance + 1)));
            }
          }
  EXPECT_EQ(failures, 0);
}

// A line that spoils the write exchange of a deduction after the card has carried the write
// out: everything the reader sends from then on is lost (a time-out), or every response
// comes with a wrong checksum (a read error). The line is whole again from the host's next
// request byte, unless it stays spoilt for good.
class SpoilTheWriteExchange final : public sim::FarEnd, private sim::LineOutput {
 public:
  // kRefuse: the reader takes the write but its acceptance byte reaches the host as 0x33.
  enum class How { kLose, kGarble, kRefuse };
  // Sits between the two: the line sees it as the far end, and the reader sees it as its output,
  // so it can alter the traffic both ways without either knowing. `forever` keeps the line spoilt,
  // so the confirming read fails too.
  SpoilTheWriteExchange(reader::Reader& reader, How how, bool forever)
      : reader_(reader), how_(how), forever_(forever) {}

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   sim::LineOutput& out) override {
    // A single 55 byte starts the host's next exchange. Ending the trouble here means that only
    // the reply to the write is lost and the read that follows gets through.
    if (spoiling_ && !forever_ && count == 1 && data[0] == 0x55) {  // the host's request
      spoiling_ = false;
      reader_.faults.corruptChecksum.Off();
    }
    // The reader adds to its journal when it has taken a whole frame, so a longer journal after
    // the call tells that this was the moment it happened.
    const std::size_t before = reader_.Journal().size();
    out_ = &out;
    // Must be set before the bytes are passed on, because the reader may answer from within that
    // call. The test for more than one byte guards `data[1]`, which holds the command.
    refuseNext_ = how_ == How::kRefuse && !spoiled_ && count > 1 && data[1] == 'W';
    reader_.OnHostBytes(data, count, atUs, *this);
    const auto& journal = reader_.Journal();
    // `spoiled_` limits the trouble to the first write. It begins only after the reader has
    // handled the frame, so the card already holds the new pattern while the host is left without
    // a proper reply.
    if (!spoiled_ && journal.size() > before && journal.back().frame[1] == 'W') {
      spoiled_ = spoiling_ = true;
      if (how_ == How::kGarble) reader_.faults.corruptChecksum.Always();
      // Here the changed acceptance byte is the whole disturbance; nothing after it needs to be
      // held back.
      if (how_ == How::kRefuse) spoiling_ = false;
    }
  }

 private:
  // Receives what the reader sends. For a refusal it replaces the first byte only, and for a loss
  // it drops bytes silently, so the host has to run into its time-out.
  void Send(std::uint8_t byte, std::uint64_t atUs) override {
    if (refuseNext_) {
      refuseNext_ = false;
      byte = 0x33;
    }
    if (!(spoiling_ && how_ == How::kLose)) out_->Send(byte, atUs);
  }

  reader::Reader& reader_;
  How how_;
  bool forever_;
  bool spoiled_ = false;
  bool spoiling_ = false;
  bool refuseNext_ = false;
  // Set anew at each call from the line, before the reader gets the chance to send anything.
  sim::LineOutput* out_ = nullptr;
};

// A deduction that reached the card is reported done even when its reply was lost, so a
// caller never retries it into a second deduction; one that may not have happened keeps its
// error; and nothing is ever written twice.
TEST_F(On4406, ADeductionWhoseReplyWasLostIsConfirmedByReadingTheCard) {
  using How = SpoilTheWriteExchange::How;
  const Bytes before{0xFF, 0x0F, 0x3F, 0xF8, 0xF0};
  // If the confirming read succeeds, the result is 0 however the write's reply was spoilt. If it
  // fails as well, the error shows how the line failed: a time-out for lost bytes, a read error
  // for bad checksums.
  const struct {
    How how;
    bool confirmingReadFails;
    IcResult result;
  } cases[] = {
      {How::kLose, false, 0},
      {How::kGarble, false, 0},
      {How::kLose, true, IC_ERR_TIMEOUT},
      {How::kGarble, true, IC_ERR_READ},
      {How::kRefuse, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + " " +
                 std::to_string(c.confirmingReadFails));
    Load(before);
    const int value = static_cast<int>(Card().Value());
    SpoilTheWriteExchange spoil(reader, c.how, c.confirmingReadFails);
    line.SetFarEnd(&spoil);
    reader.ClearRecords();
    EXPECT_EQ(IC_DEValue(handle, 10), c.result);
    // `spoil` lives only for this round, so the line must be pointed back at the reader before it
    // goes out of scope. The faults are cleared next, since a line spoilt for good leaves the
    // checksum fault switched on.
    line.SetFarEnd(&reader);
    reader.faults = {};
    EXPECT_EQ(static_cast<int>(Card().Value()), value - 10);  // the write landed either way
    const auto frames = Frames();
    // Counts the write commands that reached the reader. A second one would mean that the library
    // had repeated a deduction whose outcome it did not know.
    EXPECT_EQ(
        std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return f[1] == 'W'; }), 1);
    EXPECT_EQ(frames.back(), c.confirmingReadFails ? frames.back() : kReadCounter);
  }
}

TEST_F(On4406, ADeductionTheCardDidNotTakeKeepsItsError) {
  // The write frame never reaches the reader, so its acceptance times out; the confirming
  // read finds the old pattern and the time-out stands.
  const Bytes before{0xFF, 0x0F, 0x3F, 0xF8, 0xF0};
  Load(before);
  reader.ClearRecords();
  line.onWrite = [&](std::size_t, std::uint32_t count) {
    // The counter read has five bytes and stays below the limit even with one more, while the
    // write has four bytes in front and five stages and goes over it. So both reads get through
    // and only the write is met with silence.
    if (count > 5 + 1) reader.faults.silent.Next(static_cast<int>(count));  // not a read frame
    return sim::WriteEffect{false, count, 0};
  };
  EXPECT_EQ(IC_DEValue(handle, 10), IC_ERR_TIMEOUT);
  line.onWrite = nullptr;
  EXPECT_EQ(Stages(), before);
  // The deduction's own read and the confirming one. The write is missing from the journal because
  // the reader did not take it in, which agrees with the unchanged stages above.
  EXPECT_EQ(Frames(), (std::vector<Bytes>{kReadCounter, kReadCounter}));
}

// The same through the whole line on a sample of states: the card's value afterwards is
// exactly the balance less the amount, and it never goes up, also after a refusal.
TEST_F(On4406, DeductionsThroughTheLineLandExactly) {
  // The fixed seed makes all 2000 rounds the same on every run, so the state and amount in a
  // failure's trace can be reproduced.
  std::uint32_t seed = 4406;
  for (int round = 0; round < 2000; ++round) {
    seed = seed * 1664525u + 1013904223u;
    counter from{};
    // Takes three more bits of the seed off for each stage and reduces the rest modulo 9, giving a
    // number from 0 to 8.
    for (int k = 0; k < 5; ++k)
      from[static_cast<std::size_t>(k)] =
          CounterPattern(static_cast<int>((seed >> (3 * k)) % 9), round + k);
    from[0] = static_cast<std::uint8_t>(from[0] & 0xFE);  // fused: no free writes
    Load(Bytes(from.begin(), from.end()));
    const int balance = static_cast<int>(Card().Value());
    seed = seed * 1664525u + 1013904223u;
    // The remainder runs from 0 to one above the balance, so the only refusal that can come up is
    // the closest one. Adding 2 also keeps the divisor from being zero when the counter is empty.
    const int amount = static_cast<int>(seed % static_cast<std::uint32_t>(balance + 2));
    SCOPED_TRACE(std::to_string(balance) + " less " + std::to_string(amount));
    const IcResult r = IC_DEValue(handle, amount);
    if (amount <= balance) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(static_cast<int>(Card().Value()), balance - amount);
    } else {
      // A refusal must leave the balance where it was, which is read from the card itself and not
      // through the library.
      EXPECT_EQ(r, IC_ERR_FAIL);
      EXPECT_EQ(static_cast<int>(Card().Value()), balance);
    }
  }
}

}  // namespace
}  // namespace zelmar
