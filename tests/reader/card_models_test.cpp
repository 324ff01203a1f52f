// The card models' rules that the library relies on, as tables of exchanges through the
// real link on the simulated line: each step is a frame, the result the link returns and
// the leading reply bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/sim_line.h"
#include "src/link/link.h"

namespace zelmar {
namespace {

using reader::Bytes;
using reader::CardType;
namespace code = reader::code;

// A frame starts with its own length, which counts that byte but not the checksum. The opcode
// follows, then for addressed commands the address with its low byte first. So {0x05, 'W', 0x40,
// 0x00, 0x11} is five bytes that write 0x11 at 0x0040.
struct Step {
  Bytes frame;
  // A positive result counts reply bytes, 0 means a command was sent that has no reply to fetch,
  // and a negative one is the reader's status, negated.
  int result;
  // Left empty, the reply is not compared at all. It can be given with a negative result too: a
  // refused write still answers with what the card holds.
  Bytes data = {};  // leading reply bytes expected, when given
};

// The steps run in order on one card, so each depends on the state the earlier ones left: attempts
// spent, codes presented, bytes written, fuses blown.
struct Scenario {
  const char* name;
  CardType type;
  std::vector<Step> steps;
  // A plain function pointer, so a setup lambda cannot capture anything. Null leaves the card as
  // the reader made it.
  void (*setup)(reader::Card&) = nullptr;
};

// A status of 5 becomes -5, which keeps refusals apart from the byte counts, as those are never
// negative.
constexpr int Err(std::uint8_t status) { return -static_cast<int>(status); }

// Each scenario gets its own reader, card and line, so nothing carries over from one to the next.
// The function must return void because ASSERT_NE leaves it with a bare return.
void RunScenario(const Scenario& s) {
  reader::Reader reader(s.type);
  // Memory is changed directly, before the line opens, so the setup needs no code and goes through
  // none of the card's write rules.
  if (s.setup != nullptr) s.setup(*reader.GetCard());
  sim::SimLine line("COM9", &reader);
  const serial::Handle handle = line.Open();
  ASSERT_NE(handle, serial::kInvalidHandle);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    // Fresh and zeroed for each step, so bytes left by an earlier reply cannot satisfy a later
    // check. 256 bytes is the longest reply, the one a length byte of 0 stands for.
    std::uint8_t out[256] = {};
    const std::uint8_t op = step.frame[1];
    // 'T', 'F' and 'Q' end once the reader has carried them out and have no reply, so LinkTransact
    // would wait for bytes that do not come. A new opcode without a reply has to be added to this
    // condition.
    const int result = op == 'T' || op == 'F' || op == 'Q'
                           ? link::LinkSend(handle, step.frame.data())
                           : link::LinkTransact(handle, step.frame.data(), out);
    EXPECT_EQ(result, step.result) << s.name << ", step " << i;
    // Only the leading bytes are compared, so a table can list three bytes of a ten-byte reply;
    // the full count is still checked through the result.
    if (!step.data.empty()) {
      EXPECT_EQ(Bytes(out, out + step.data.size()), step.data) << s.name << ", step " << i;
    }
  }
  serial::Close(handle);
}

// SLE4442: code FF FF FF unless a setup changes it.
const Bytes k4442Right{0x07, 'S', 0x01, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes k4442Wrong{0x07, 'S', 0x01, 0x00, 0x12, 0x34, 0x56};
// Answers four bytes: the error counter, then the three code bytes, which show as FF FF FF here
// after the right code was presented.
const Bytes k4442Count{0x02, 'U'};

// The counter holds one bit per attempt left, so wrong codes take it from 0x07 to 0x03, 0x01 and
// 0x00, and a right code before that puts it back to 0x07. At 0x00 even the right code is refused,
// though reads still work. A 'w' protects a byte only if the value sent equals the stored one:
// 0xA2 matches at address 2 and gives flag 1, while 0x00 does not match at address 3 and gives 0.
const Scenario kSle4442[] = {
    {"a write needs the code",
     CardType::kSle4442,
     {{{0x05, 'W', 0x40, 0x00, 0x11}, Err(code::kNeedCode), {0xFF}},
      {k4442Right, 1},
      {{0x05, 'W', 0x40, 0x00, 0x11}, 1, {0x11}}}},
    {"wrong codes spend attempts, a right one restores them",
     CardType::kSle4442,
     {{k4442Wrong, Err(code::kWrongCode), {0x03}},
      {k4442Wrong, Err(code::kWrongCode), {0x01}},
      {k4442Count, 4, {0x01}},
      {k4442Right, 1, {0x07}},
      {k4442Count, 4, {0x07, 0xFF, 0xFF, 0xFF}}}},
    {"three wrong codes lock the card for good",
     CardType::kSle4442,
     {{k4442Wrong, Err(code::kWrongCode)},
      {k4442Wrong, Err(code::kWrongCode)},
      {k4442Wrong, Err(code::kWrongCode), {0x00}},
      {k4442Right, Err(code::kLocked)},
      {{0x05, 'W', 0x40, 0x00, 0x11}, Err(code::kLocked)},
      {{0x05, 'R', 0x40, 0x00, 0x01}, 1, {0xFF}}}},
    {"a protected byte keeps its value and the reply shows it",
     CardType::kSle4442,
     {{k4442Right, 1},
      {{0x06, 'w', 0x02, 0x00, 0xA2, 0x00}, 2, {0x01, 0x00}},
      {{0x05, 'r', 0x00, 0x00, 0x04}, 4, {0x00, 0x00, 0x01, 0x00}},
      {{0x07, 'W', 0x01, 0x00, 0x55, 0x66, 0x77}, 3, {0x55, 0xA2, 0x77}}},
     [](reader::Card& c) { c.memory[2] = 0xA2; }},
    {"power down ends the session",
     CardType::kSle4442,
     {{k4442Right, 1},
      {{0x03, 'T', 0x7F}, 0},
      {{0x05, 'W', 0x40, 0x00, 0x11}, Err(code::kNeedCode)}}},
    {"a changed code is the one that counts",
     CardType::kSle4442,
     {{{0x07, 'P', 0x01, 0x00, 0x12, 0x34, 0x56}, Err(code::kNeedCode)},
      {k4442Right, 1},
      {{0x07, 'P', 0x01, 0x00, 0x12, 0x34, 0x56}, 3},
      {{0x03, 'T', 0x01}, 0},
      {k4442Right, Err(code::kWrongCode)},
      {k4442Wrong, 1}}},
    {"reads past the end are refused",
     CardType::kSle4442,
     {{{0x05, 'R', 0xFF, 0x00, 0x02}, Err(code::kBadAddress)},
      {{0x05, 'r', 0x00, 0x00, 0x21}, Err(code::kBadAddress)},
      {{0x04, 'Q', 0x00, 0x00}, Err(code::kNotSupported)}}},
};

// SLE4428: code FF FF at 1022, counter at 1021.
const Bytes k4428Right{0x06, 'S', 0xFE, 0x03, 0xFF, 0xFF};
// The same address as the right code, 0x03FE or 1022, so only the two code bytes differ.
const Bytes k4428Wrong{0x06, 'S', 0xFE, 0x03, 0x00, 0x00};

// One wrong code clears the top bit of the counter, 0xFF to 0x7F, and the right one restores it. A
// write over 1021 to 1023 does not fail: it returns its full count of 3 and the unchanged bytes,
// so only the reply data shows that nothing was stored. Byte 512 takes 0x09 after 0x01, so a plain
// 'W' leaves it unprotected.
const Scenario kSle4428[] = {
    {"eight attempts, counted at 1021",
     CardType::kSle4428,
     {{k4428Wrong, Err(code::kWrongCode), {0x7F}},
      {{0x04, 'U', 0xFD, 0x03}, 1, {0x7F}},
      {k4428Right, 1, {0xFF}},
      {{0x05, 'R', 0xFD, 0x03, 0x03}, 3, {0xFF, 0xFF, 0xFF}}}},
    {"the code reads as zeros until presented",
     CardType::kSle4428,
     {{{0x05, 'R', 0xFE, 0x03, 0x02}, 2, {0x00, 0x00}},
      {k4428Right, 1},
      {{0x05, 'R', 0xFE, 0x03, 0x02}, 2, {0xFF, 0xFF}}}},
    {"write with protection, then read with flags",
     CardType::kSle4428,
     {{k4428Right, 1},
      {{0x06, 'W', 0x00, 0x02, 0x01, 0x02}, 2, {0x01, 0x02}},
      {{0x05, 'r', 0x00, 0x02, 0x02}, 2, {0x01, 0x02}},
      {{0x05, 'W', 0x00, 0x02, 0x09}, 1, {0x09}}}},
    {"the counter and code are out of reach of writes",
     CardType::kSle4428,
     {{k4428Right, 1}, {{0x07, 'W', 0xFD, 0x03, 0x00, 0x00, 0x00}, 3, {0xFF, 0xFF, 0xFF}}}},
};

// 102: security code at 10 (default FF FF), counter nibble at 12, zone codes at 86 and 156.
const Bytes k102Right{0x06, 'S', 0x0A, 0x00, 0xFF, 0xFF};
// Address 0x00C2 is 194. The last byte has to be 0x02; the table below sends 0x03 and gets
// kBadParameter even with the code presented.
const Bytes k102Fuse{0x05, 'F', 0xC2, 0x00, 0x02};

// Once the fuse is blown, a write to byte 2 still returns 1 but the reply shows the old 0xFF. Byte
// 14 stays writable with the security code alone, while byte 32 also wants the six-byte zone code
// at 86 (0x56). Before the fuse that same zone code could be overwritten like ordinary memory.
const Scenario k102[] = {
    {"four attempts in the high nibble of byte 12",
     CardType::k102,
     {{{0x06, 'S', 0x0A, 0x00, 0x00, 0x00}, Err(code::kWrongCode)},
      {{0x05, 'R', 0x0C, 0x00, 0x01}, 1, {0x7F}},
      {k102Right, 1},
      {{0x05, 'R', 0x0C, 0x00, 0x01}, 1, {0xFF}}}},
    {"before the fuse the issuer writes everything",
     CardType::k102,
     {{{0x05, 'W', 0x02, 0x00, 0x12}, Err(code::kNeedCode), {0xFF}},
      {k102Right, 1},
      {{0x05, 'W', 0x02, 0x00, 0x12}, 1, {0x12}},
      {{0x0A, 'W', 0x56, 0x00, 1, 2, 3, 4, 5, 6}, 6, {1, 2, 3, 4, 5, 6}},
      {k102Fuse, 0}}},
    {"the fuse needs the code and makes issuer areas read-only",
     CardType::k102,
     {{k102Fuse, Err(code::kNeedCode)},
      {k102Right, 1},
      {{0x05, 'F', 0xC2, 0x00, 0x03}, Err(code::kBadParameter)},
      {k102Fuse, 0},
      {{0x05, 'W', 0x02, 0x00, 0x12}, 1, {0xFF}},
      {{0x05, 'W', 0x0E, 0x00, 0x12}, 1, {0x12}},
      {{0x05, 'W', 0x20, 0x00, 0x12}, Err(code::kNeedCode), {0xFF}},
      {{0x0A, 'S', 0x56, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {{0x05, 'W', 0x20, 0x00, 0x12}, 1, {0x12}}}},
};

// 1604: codes by selector; SC at 10 with counter 12, zone 1 code at 21 with counter 23.
const Scenario k1604[] = {
    {"zone codes need the security code first",
     CardType::k1604,
     {{{0x06, 'S', 0x15, 0x00, 0xFF, 0xFF}, Err(code::kNeedCode)},
      {{0x06, 'S', 0x0A, 0x00, 0xFF, 0xFF}, 1},
      {{0x06, 'S', 0x15, 0x00, 0x00, 0x00}, Err(code::kWrongCode)},
      {{0x05, 'R', 0x17, 0x00, 0x01}, 1, {0x7F}},
      {{0x06, 'S', 0x15, 0x00, 0xFF, 0xFF}, 1},
      {{0x06, 'S', 0xC6, 0x04, 0x00, 0x00}, Err(code::kWrongCode)},
      {{0x06, 'S', 0x0B, 0x00, 0xFF, 0xFF}, Err(code::kBadAddress)}}},
    {"a code change is a plain write, and after the fuse a zone needs its code",
     CardType::k1604,
     {{{0x06, 'S', 0x0A, 0x00, 0xFF, 0xFF}, 1},
      {{0x06, 'W', 0xCD, 0x05, 0x12, 0x34}, 2, {0x12, 0x34}},
      {{0x05, 'F', 0xF4, 0x07, 0x02}, 0},
      {{0x05, 'W', 0xD0, 0x05, 0x01}, Err(code::kNeedCode), {0xFF}},
      {{0x06, 'S', 0xCD, 0x05, 0x12, 0x34}, 1},
      {{0x05, 'W', 0xD0, 0x05, 0x01}, 1, {0x01}},
      {{0x05, 'W', 0x04, 0x00, 0x01}, 1, {0xFF}}}},
};

// 4406: counter FF FF FF FF FF (value 37448), fuse bit 0 of byte 8 set, password FF FF FF.
const Scenario k4406[] = {
    {"a deduction with borrows is stored as written",
     CardType::k4406,
     {{{0x09, 'W', 0x08, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F}, 5, {0xFE, 0xFF, 0xFF, 0xFF, 0x7F}},
      {{0x09, 'W', 0x08, 0x00, 0x00, 0x01, 0x7F, 0x0F, 0xFF}, 5, {0x00, 0x01, 0x7F, 0x0F, 0xFF}}}},
    {"bits come back only by a refill from the stage above",
     CardType::k4406,
     {{{0x09, 'W', 0x08, 0x00, 0x01, 0x0F, 0xFF, 0x03, 0x00}, 5},
      {{0x09, 'W', 0x08, 0x00, 0x01, 0x0F, 0xFF, 0x03, 0xF0}, 5, {0x01, 0x0F, 0xFF, 0x03, 0x00}},
      {{0x09, 'W', 0x08, 0x00, 0x01, 0x0F, 0x3F, 0xF8, 0xF0}, 5, {0x01, 0x0F, 0x3F, 0xF8, 0xF0}}}},
    {"with the password, an unfused card is written freely",
     CardType::k4406,
     {{{0x07, 'S', 0x0A, 0x00, 0x01, 0x02, 0x03}, Err(code::kWrongCode)},
      {{0x07, 'S', 0x0A, 0x00, 0xFF, 0xFF, 0xFF}, 1},
      {{0x05, 'W', 0x08, 0x00, 0x00}, 1, {0x00}},
      {{0x05, 'W', 0x08, 0x00, 0x01}, 1, {0x00}},
      {{0x05, 'W', 0x00, 0x00, 0x42}, 1, {0xFF}}},
     [](reader::Card& c) {
       // Only bit 0 is left in byte 8. The third step clears it, and after that the card neither
       // takes 0x01 back nor changes byte 0, although the password was presented.
       c.memory[8] = 0x01;
       // A known value that differs from the 0x42 written in the last step, so the reply of 0xFF
       // proves the write had no effect.
       c.memory[0] = 0xFF;
     }},
};

// The ten bytes from 5 run to 14 and cross the page edge at 8, and reading them back shows none
// wrapped inside the page. From 2044 they would end at 2053, past the end. On the flash card,
// offset 260 plus three bytes fits a page of 264, offset 264 does not, and the same offset on page
// 3 still reads 0xFF because the writes went to page 2.
const Scenario kFlat[] = {
    {"EEPROM with 8-byte pages",
     CardType::kEeprom8,
     {{{0x0E, 'W', 0xFC, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Err(code::kBadAddress)},
      {{0x0E, 'W', 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, {1, 2, 3}},
      {{0x05, 'R', 0x05, 0x00, 0x0A}, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{0x07, 'S', 0x01, 0x00, 0xFF, 0xFF, 0xFF}, Err(code::kNotSupported)}}},
    {"flash pages: select, then offsets inside the page",
     CardType::kFlash264,
     {{{0x04, 'Q', 0x02, 0x00}, 0},
      {{0x07, 'w', 0x04, 0x01, 0xAA, 0xBB, 0xCC}, 3, {0xAA, 0xBB, 0xCC}},
      {{0x05, 'W', 0x08, 0x01, 0x00}, Err(code::kBadAddress)},
      {{0x05, 'R', 0x04, 0x01, 0x02}, 2, {0xAA, 0xBB}},
      {{0x04, 'Q', 0x03, 0x00}, 0},
      {{0x05, 'R', 0x04, 0x01, 0x02}, 2, {0xFF, 0xFF}},
      {{0x04, 'Q', 0x00, 0x02}, Err(code::kBadAddress)}}},
};

// An ASSERT that fails inside RunScenario leaves only that function, so the loop goes on to the
// remaining scenarios.
TEST(ReaderCards, Sle4442) {
  for (const auto& s : kSle4442) RunScenario(s);
}
TEST(ReaderCards, Sle4428) {
  for (const auto& s : kSle4428) RunScenario(s);
}
TEST(ReaderCards, Card102) {
  for (const auto& s : k102) RunScenario(s);
}
TEST(ReaderCards, Card1604) {
  for (const auto& s : k1604) RunScenario(s);
}
TEST(ReaderCards, Card4406) {
  for (const auto& s : k4406) RunScenario(s);
}
TEST(ReaderCards, FlatMemory) {
  for (const auto& s : kFlat) RunScenario(s);
}

// 'E' writes and protects in one command and sends two responses, the flags first. The 'r' command
// of this card has them the other way round, bytes first.
TEST(ReaderCards, Sle4428WriteWithProtectionReportsFlagsThenBytes) {
  reader::Reader reader(CardType::kSle4428);
  auto& card = reader.CardAs<reader::Sle4428Card>();
  // Byte 1 is protected beforehand while it holds 0xFF. The write must leave it so, which is why
  // 0x0B is missing from the second response although all three flags read 1.
  card.protection[1] = 1;
  sim::SimLine line("COM9", &reader);
  const serial::Handle handle = line.Open();
  std::uint8_t out[256] = {};
  ASSERT_EQ(link::LinkTransact(handle, k4428Right.data(), out), 1);
  const Bytes frame{0x07, 'E', 0x00, 0x00, 0x0A, 0x0B, 0x0C};
  // LinkSend stops after the command itself, so each of the two responses can be taken by its own
  // LinkReceive.
  ASSERT_EQ(link::LinkSend(handle, frame.data()), 0);
  EXPECT_EQ(link::LinkReceive(handle, out), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 1, 1}));
  EXPECT_EQ(link::LinkReceive(handle, out), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x0A, 0xFF, 0x0C}));
  EXPECT_EQ(card.protection[0], 1);
  serial::Close(handle);
}

// The 4406's physics on its own: old stages, the stages asked for, what the card keeps.
TEST(ReaderCards, Card4406Physics) {
  using Stages = std::array<std::uint8_t, 5>;
  // Stages run from the highest to the lowest, with a bit worth 4096, 512, 64, 8 and 1. The case
  // from {01, 0F, FF, 03, 00} to {01, 0F, 3F, F8, F0} goes from 6672 to 6572: stage 2 loses two
  // bits, which lets stage 3 take F8, and stage 3 loses its old two bits, which lets stage 4 take
  // F0.
  struct Case {
    Stages old, wanted, stored;
  } const cases[] = {
      // Clearing bits is always possible.
      {{0x01, 0x0F, 0xFF, 0x03, 0x00},
       {0x01, 0x0F, 0x3F, 0x03, 0x00},
       {0x01, 0x0F, 0x3F, 0x03, 0x00}},
      // A refill follows a lost bit in the stage above, through every stage.
      {{0x01, 0x00, 0x00, 0x00, 0x00},
       {0x00, 0xFE, 0xFE, 0xFE, 0xFE},
       {0x00, 0xFE, 0xFE, 0xFE, 0xFE}},
      {{0x01, 0x0F, 0xFF, 0x03, 0x00},
       {0x01, 0x0F, 0x3F, 0xF8, 0xF0},
       {0x01, 0x0F, 0x3F, 0xF8, 0xF0}},
      // Without one, only the clearing part happens; bits lost that way let the next refill.
      {{0x01, 0x0F, 0xFF, 0x03, 0x00},
       {0x01, 0x0F, 0xFF, 0xF8, 0xF0},
       {0x01, 0x0F, 0xFF, 0x00, 0xF0}},
      {{0x01, 0x0F, 0xFF, 0x03, 0x00},
       {0x01, 0x0F, 0xFF, 0x03, 0xF0},
       {0x01, 0x0F, 0xFF, 0x03, 0x00}},
      // Stage 0 is never refilled.
      {{0x00, 0x00, 0x00, 0x00, 0x00},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0x00, 0x00, 0x00}},
      // A stage that loses a bit and gains others elsewhere refills the one below.
      {{0x03, 0x00, 0x00, 0x00, 0x00},
       {0x01, 0x80, 0x00, 0x00, 0x00},
       {0x01, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const Stages stored = reader::Card4406::Physics(c.old, c.wanted);
    EXPECT_EQ(stored, c.stored);
    // Checked beside the exact stages, so a table entry that would itself raise the value also
    // fails.
    EXPECT_LE(reader::Card4406::ValueOf(stored), reader::Card4406::ValueOf(c.old));
  }
  // The value never goes up, whatever is asked, from any stage pattern.
  std::uint32_t seed = 12345;
  // The fixed seed makes every run try the same patterns, so a failure can be repeated. Bits 16 to
  // 23 are used because the low bits of such a generator repeat after very few steps. The unsigned
  // product wraps, as intended by the method.
  const auto next = [&seed] {
    return static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  };
  for (int i = 0; i < 20000; ++i) {
    Stages old{}, wanted{};
    for (auto& s : old) s = next();
    for (auto& s : wanted) s = next();
    // A fatal check, so the loop stops at the first bad pattern instead of reporting up to 20000
    // of them.
    ASSERT_LE(reader::Card4406::ValueOf(reader::Card4406::Physics(old, wanted)),
              reader::Card4406::ValueOf(old));
  }
}

// The journal keeps one entry per command, with its frame, the status and a change for each byte
// whose value really became different.
TEST(ReaderCards, JournalRecordsTheChangesOfEachCommand) {
  reader::Reader reader(CardType::kEeprom32);
  sim::SimLine line("COM9", &reader);
  const serial::Handle handle = line.Open();
  std::uint8_t out[256] = {};
  // The two bytes go to 0x1F and 0x20, the last byte of one 32-byte page and the first of the
  // next. The second page write is counted although its 0xFF changes nothing.
  const Bytes frame{0x06, 'W', 0x1F, 0x00, 0x01, 0xFF};
  ASSERT_EQ(link::LinkTransact(handle, frame.data(), out), 2);
  ASSERT_EQ(reader.Journal().size(), 1u);
  const auto& entry = reader.Journal()[0];
  EXPECT_EQ(entry.frame, frame);
  EXPECT_EQ(entry.statuses, std::vector<std::uint8_t>{0});
  ASSERT_EQ(entry.changes.size(), 1u);  // the 0xFF byte was already 0xFF
  EXPECT_EQ(entry.changes[0], (reader::Change{reader::Change::Space::kMemory, 0x1F, 0xFF, 0x01}));
  EXPECT_EQ(reader.CardAs<reader::EepromCard>().PageWrites(), 2u);  // the write crossed a page
  serial::Close(handle);
}

}  // namespace
}  // namespace zelmar
