// Card security calls frame by frame against a recording far end, their results from the
// reply, and the arguments they refuse before anything reaches the line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "sim/sim_line.h"
#include "tests/support/frames.h"
#include "tests/support/recording_reader.h"
#include "tests/unit/counter_4406_examples.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

using test::Bytes;
using test::RecordingReader;
using test::Response;

// A far end with 2 KiB of plain memory behind 'R' and 'W'; 'F' is only accepted; anything
// else answers one byte 00.
class CardFrames : public ::testing::Test {
 protected:
  // The handler reads the fixture's fields at each frame, not once here, so a test can change
  // `status`, `replyLength`, `failWrite` and the others between calls and the next frame obeys
  // them. The line's record is cleared last, after the open, so that `line.Written()` shows only
  // what the calls under test put on the line.
  void SetUp() override {
    reader.SetHandler([this](const Bytes& f) -> std::vector<Response> {
      // A set `status` answers before the command is looked at, so a write refused this way
      // neither changes `memory` nor counts in `writes`.
      if (status != 0) return {Response{status, {0x00}}};
      // The address travels low byte first: FD 03 is 0x03FD, or 1021. A frame too short to carry
      // one, such as the two bytes 02 55, gets address 0 instead of a read past its end.
      const int address = f.size() >= 4 ? f[2] | (f[3] << 8) : 0;
      switch (f[1]) {
        case 'F': return {};
        case 'R': {
          // A count byte of 0 asks for 256 bytes, a length the byte could not express otherwise.
          const int count = f[4] == 0 ? 256 : f[4];
          Bytes data(memory.begin() + address, memory.begin() + address + count);
          // Cuts the data short or pads it with FF, so the reply no longer has the length the call
          // asked for. The default of -1 leaves it alone.
          if (replyLength >= 0) data.resize(static_cast<std::size_t>(replyLength), 0xFF);
          return {Response{0, data}};
        }
        case 'W': {
          // `writes` goes up for a refused write as well, so `failWrite` and `corruptWrite` are
          // positions counted from 0 since the test last reset `writes`, and `writes - 1` further
          // down is the position of the current command. The refusal returns before memory is
          // touched.
          if (writes++ == failWrite) return {Response{0x2B, {0x00}}};
          // The data follows the length, the command and two address bytes. It also becomes the
          // reply, which is how a call can tell whether its write reads back as sent.
          Bytes data(f.begin() + 4, f.end());
          if (writes - 1 == corruptWrite)
            data[0] ^= 0x01;  // reported, and stored if `storeCorrupt`
          std::copy(data.begin(), data.end(), memory.begin() + address);
          // The copy above has stored the flipped byte. Without `storeCorrupt` the byte as sent is
          // put back, so the card is right and only the reply is wrong: FF is stored but FE
          // reported. With it, card and reply agree on the wrong byte.
          if (writes - 1 == corruptWrite && !storeCorrupt) memory[address] = f[4];
          return {Response{0, data}};
        }
        default: return {Response{0, extraReply}};
      }
    });
    line.SetFarEnd(&reader);
    handle = line.Open();
    ASSERT_NE(handle, -1);
    line.ClearRecord();
  }
  void TearDown() override { IC_ExitComm(handle); }

  // Declared before `line`, which keeps a pointer to it: members are destroyed in reverse order,
  // so the line goes first and is not left pointing at a dead reader.
  RecordingReader reader;
  sim::SimLine line{"CARDS"};
  ReaderHandle handle = -1;
  // Must reach past the highest address these tests use, the 1604 counter at 1748, because the
  // handler indexes it without a range check.
  Bytes memory = Bytes(2048, 0x00);
  std::uint8_t status = 0;
  int replyLength = -1;  // force the length of read replies
  int writes = 0;
  int failWrite = -1;         // this write command is refused with a status
  int corruptWrite = -1;      // this write command reports back a byte it did not store
  bool storeCorrupt = false;  // ... or one it did store instead of the one sent
  Bytes extraReply{0x00};
};

// Long enough for the longest code, the six bytes of zone 1. Calls with shorter codes get the same
// array, and their expected frames prove that they take only the first two, three or four bytes.
const unsigned char kCode6[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

struct FrameCase {
  const char* name;
  std::function<IcResult(ReaderHandle)> call;
  Bytes frame;
};

// Hex text is given in lower case: the frame must carry the same bytes as the upper case.
std::function<IcResult(ReaderHandle)> WithHex(std::string text,
                                              IcResult(ZELMAR_CALL* f)(ReaderHandle, char*)) {
  // The lambda owns a copy of the text and is mutable because the hex calls upper-case their
  // argument in place, which a string literal or a const copy would not allow.
  return [text, f](ReaderHandle h) mutable { return f(h, text.data()); };
}
std::function<IcResult(ReaderHandle)> WithHex(std::string text, int selector,
                                              IcResult(ZELMAR_CALL* f)(ReaderHandle, int, char*)) {
  return [text, selector, f](ReaderHandle h) mutable { return f(h, selector, text.data()); };
}

// The far end's memory and its extra reply are all zero here, so counter and value calls also
// return 0 and one expectation fits the whole table.
TEST_F(CardFrames, EveryDirectCallSendsItsOneFrame) {
  // The first byte of each frame is its full length, itself included: 07 heads four bytes of
  // length, command and address plus a three-byte code. Zone 65537 is 0x10001, whose low 16 bits
  // are 1, so it must give the very frame of zone 1.
  const FrameCase cases[] = {
      {"ReadCount_SLE4442", [](ReaderHandle h) { return IC_ReadCount_SLE4442(h); }, {0x02, 0x55}},
      {"CheckPass_SLE4442",
       [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, kCode6); },
       {0x07, 0x53, 0x01, 0x00, 0x11, 0x22, 0x33}},
      {"ChangePass_SLE4442",
       [](ReaderHandle h) { return IC_ChangePass_SLE4442(h, kCode6); },
       {0x07, 0x50, 0x01, 0x00, 0x11, 0x22, 0x33}},
      {"CheckPass_4442hex",
       WithHex("a1b2c3", IC_CheckPass_4442hex),
       {0x07, 0x53, 0x01, 0x00, 0xA1, 0xB2, 0xC3}},
      {"ChangePass_4442hex",
       WithHex("a1b2c3", IC_ChangePass_4442hex),
       {0x07, 0x50, 0x01, 0x00, 0xA1, 0xB2, 0xC3}},
      {"ReadCount_SLE4428",
       [](ReaderHandle h) { return IC_ReadCount_SLE4428(h); },
       {0x04, 0x55, 0xFD, 0x03}},
      {"CheckPass_SLE4428",
       [](ReaderHandle h) { return IC_CheckPass_SLE4428(h, kCode6); },
       {0x06, 0x53, 0xFE, 0x03, 0x11, 0x22}},
      {"ChangePass_SLE4428",
       [](ReaderHandle h) { return IC_ChangePass_SLE4428(h, kCode6); },
       {0x06, 0x50, 0xFE, 0x03, 0x11, 0x22}},
      {"CheckPass_4428hex",
       WithHex("ef09", IC_CheckPass_4428hex),
       {0x06, 0x53, 0xFE, 0x03, 0xEF, 0x09}},
      {"ChangePass_4428hex",
       WithHex("ef09", IC_ChangePass_4428hex),
       {0x06, 0x50, 0xFE, 0x03, 0xEF, 0x09}},
      {"ReadCount_102",
       [](ReaderHandle h) { return IC_ReadCount_102(h); },
       {0x05, 0x52, 0x0C, 0x00, 0x01}},
      {"CheckPass_102",
       [](ReaderHandle h) { return IC_CheckPass_102(h, kCode6); },
       {0x06, 0x53, 0x0A, 0x00, 0x11, 0x22}},
      {"CheckPass_102hex",
       WithHex("5aa5", IC_CheckPass_102hex),
       {0x06, 0x53, 0x0A, 0x00, 0x5A, 0xA5}},
      {"CheckAZPass_102 zone 1",
       [](ReaderHandle h) { return IC_CheckAZPass_102(h, 1, kCode6); },
       {0x0A, 0x53, 0x56, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"CheckAZPass_102 zone 2",
       [](ReaderHandle h) { return IC_CheckAZPass_102(h, 2, kCode6); },
       {0x08, 0x53, 0x9C, 0x00, 0x11, 0x22, 0x33, 0x44}},
      {"CheckAZPass_102 zone 65537",
       [](ReaderHandle h) { return IC_CheckAZPass_102(h, 65537, kCode6); },
       {0x0A, 0x53, 0x56, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"CheckAZPass_102hex zone 1",
       WithHex("0123456789ab", 1, IC_CheckAZPass_102hex),
       {0x0A, 0x53, 0x56, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
      {"CheckAZPass_102hex zone 2",
       WithHex("cdef0123", 2, IC_CheckAZPass_102hex),
       {0x08, 0x53, 0x9C, 0x00, 0xCD, 0xEF, 0x01, 0x23}},
      {"Fuse_102", [](ReaderHandle h) { return IC_Fuse_102(h); }, {0x05, 0x46, 0xC2, 0x00, 0x02}},
      {"ChangePass_1604 13",
       [](ReaderHandle h) { return IC_ChangePass_1604(h, 13, kCode6); },
       {0x06, 0x57, 0xCD, 0x05, 0x11, 0x22}},
      {"ChangePass_1604hex 13",
       WithHex("beef", 13, IC_ChangePass_1604hex),
       {0x06, 0x57, 0xCD, 0x05, 0xBE, 0xEF}},
      {"CheckPass_1604hex 2",
       WithHex("beef", 2, IC_CheckPass_1604hex),
       {0x06, 0x53, 0xC6, 0x04, 0xBE, 0xEF}},
      {"ReadCount_1604 12",
       [](ReaderHandle h) { return IC_ReadCount_1604(h, 12); },
       {0x05, 0x52, 0xCA, 0x04, 0x01}},
      {"Fuse_1604", [](ReaderHandle h) { return IC_Fuse_1604(h); }, {0x05, 0x46, 0xF4, 0x07, 0x02}},
      {"RValue", [](ReaderHandle h) { return IC_RValue(h); }, {0x05, 0x52, 0x08, 0x00, 0x05}},
      {"CheckPass_4406",
       [](ReaderHandle h) { return IC_CheckPass_4406(h, kCode6); },
       {0x07, 0x53, 0x0A, 0x00, 0x11, 0x22, 0x33}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the frames of the case before; otherwise the count of one and the index 0 below would
    // refer to the wrong call.
    reader.Clear();
    EXPECT_EQ(c.call(handle), 0);
    // An assertion, not an expectation, since the next line indexes the list and would read past
    // its end if the call had sent nothing.
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_EQ(reader.Frames()[0], c.frame);
  }
}

// Both tables of the 1604 card, address by address.
TEST_F(CardFrames, The1604SelectorTables) {
  // The selectors run from 0 to 4 and from 11 to 14; the gap between them is tested as refused
  // further down. 1222 is 0x04C6, so selector 2 puts C6 04 in its frames.
  const std::pair<int, std::uint16_t> codes[] = {{0, 10},    {1, 21},    {2, 1222},
                                                 {3, 1483},  {4, 1744},  {11, 24},
                                                 {12, 1224}, {13, 1485}, {14, 1746}};
  for (const auto& [selector, address] : codes) {
    SCOPED_TRACE(selector);
    reader.Clear();
    const std::uint8_t lo = address & 0xFF, hi = address >> 8;
    EXPECT_EQ(IC_CheckPass_1604(handle, selector, kCode6), 0);
    EXPECT_EQ(IC_ChangePass_1604(handle, selector, kCode6), 0);
    // Built anew for each selector because the call upper-cases it, and later rounds should again
    // start from lower case.
    char text[] = "a0b1";
    EXPECT_EQ(IC_CheckPass_1604hex(handle, selector, text), 0);
    ASSERT_EQ(reader.Frames().size(), 3u);
    EXPECT_EQ(reader.Frames()[0], (Bytes{0x06, 0x53, lo, hi, 0x11, 0x22}));
    // Presenting a code uses command 53, while changing it is a plain memory write, command 57, to
    // the same address.
    EXPECT_EQ(reader.Frames()[1], (Bytes{0x06, 0x57, lo, hi, 0x11, 0x22}));
    EXPECT_EQ(reader.Frames()[2], (Bytes{0x06, 0x53, lo, hi, 0xA0, 0xB1}));
  }
  // Where a counter exists it lies two bytes after its code, straight behind it: code 12 at 1224,
  // counter at 1226. Selectors 2, 3 and 4 have a code but no counter, so they are missing here.
  const std::pair<int, std::uint16_t> counters[] = {{0, 12},    {1, 23},    {11, 26},
                                                    {12, 1226}, {13, 1487}, {14, 1748}};
  for (const auto& [selector, address] : counters) {
    SCOPED_TRACE(selector);
    reader.Clear();
    // 0xB6 is 1011 0110. The value is the number of set bits, so a call that returned the byte
    // itself or counted only half of it would not give 5.
    memory[address] = 0xB6;  // five bits
    EXPECT_EQ(IC_ReadCount_1604(handle, selector), 5);
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_EQ(reader.Frames()[0], (Bytes{0x05, 0x52, static_cast<std::uint8_t>(address & 0xFF),
                                         static_cast<std::uint8_t>(address >> 8), 0x01}));
  }
}

// The cards differ in which bits they count. The 4442 cases fit the low half of the byte (F7 gives
// 3, FF gives 4), the 102 cases the high half (A5 gives the two bits of A), and the 4428 takes all
// eight.
TEST_F(CardFrames, CountersCountTheirOwnBitsOfTheFirstReplyByte) {
  struct Case {
    const char* name;
    IcResult(ZELMAR_CALL* call)(ReaderHandle);
    std::uint8_t byte;
    IcResult expected;
  };
  const Case cases[] = {
      {"4442 F7", IC_ReadCount_SLE4442, 0xF7, 3}, {"4442 FF", IC_ReadCount_SLE4442, 0xFF, 4},
      {"4442 00", IC_ReadCount_SLE4442, 0x00, 0}, {"4428 FF", IC_ReadCount_SLE4428, 0xFF, 8},
      {"4428 81", IC_ReadCount_SLE4428, 0x81, 2}, {"102 F0", IC_ReadCount_102, 0xF0, 4},
      {"102 0F", IC_ReadCount_102, 0x0F, 0},      {"102 A5", IC_ReadCount_102, 0xA5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 4442 and 4428 counters are answered from `extraReply`, the 102 counter from memory at
    // 12. Setting both lets one loop serve all three, whichever way the byte is fetched.
    extraReply = {c.byte, 0xFF, 0xFF};  // only the first byte counts
    memory[12] = c.byte;
    EXPECT_EQ(c.call(handle), c.expected);
  }
  // Selector 12 has its counter at 1226. FF and 00 are the two ends of its range, eight bits and
  // none.
  memory[1226] = 0xFF;
  EXPECT_EQ(IC_ReadCount_1604(handle, 12), 8);
  memory[1226] = 0x00;
  EXPECT_EQ(IC_ReadCount_1604(handle, 12), 0);
}

// A status of 0x45 must come out as -69 from single-byte counters, code checks, writes and the
// five-byte value alike, so a caller can tell it from a count or a balance of zero or more.
TEST_F(CardFrames, ReaderStatusComesBackNegatedFromEveryExchange) {
  status = 0x45;
  // Digits are the same in upper and lower case, and twelve of them are more than the four
  // characters the 4428 form reads.
  char text[] = "000000000000";
  EXPECT_EQ(IC_ReadCount_SLE4442(handle), -0x45);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, kCode6), -0x45);
  EXPECT_EQ(IC_ChangePass_4428hex(handle, text), -0x45);
  EXPECT_EQ(IC_ReadCount_102(handle), -0x45);
  EXPECT_EQ(IC_CheckAZPass_102(handle, 2, kCode6), -0x45);
  EXPECT_EQ(IC_ChangePass_1604(handle, 0, kCode6), -0x45);
  EXPECT_EQ(IC_ReadCount_1604(handle, 0), -0x45);
  EXPECT_EQ(IC_RValue(handle), -0x45);
  EXPECT_EQ(IC_CheckPass_4406(handle, kCode6), -0x45);
}

// Success of a code check hangs on the status alone: neither the 256 bytes of the reply nor their
// value 9C may turn it into an error.
TEST_F(CardFrames, PasswordReplyWithSeveralBytesStillSucceeds) {
  extraReply = Bytes(256, 0x9C);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, kCode6), 0);
  EXPECT_EQ(IC_CheckPass_1604(handle, 1, kCode6), 0);
}

// Which characters each hex form reads: exactly those, upper-cased in place, also when the
// exchange fails; the characters behind them stay as they were.
TEST_F(CardFrames, HexFormsUpperCaseExactlyTheCharactersTheyRead) {
  struct Case {
    const char* name;
    std::function<IcResult(ReaderHandle, char*)> call;
    // How many characters the call may change: two for each byte of the code, so 12 for zone 1 and
    // 8 for zone 2.
    std::size_t read;
  };
  // The 102 forms that change a code are left out, since they write twice and leave the text alone
  // if the first write fails; they have tests of their own below.
  const Case cases[] = {
      {"CheckPass_4442hex", IC_CheckPass_4442hex, 6},
      {"ChangePass_4442hex", IC_ChangePass_4442hex, 6},
      {"CheckPass_4428hex", IC_CheckPass_4428hex, 4},
      {"ChangePass_4428hex", IC_ChangePass_4428hex, 4},
      {"CheckPass_102hex", IC_CheckPass_102hex, 4},
      {"CheckAZPass_102hex 1",
       [](ReaderHandle h, char* t) { return IC_CheckAZPass_102hex(h, 1, t); }, 12},
      {"CheckAZPass_102hex 2",
       [](ReaderHandle h, char* t) { return IC_CheckAZPass_102hex(h, 2, t); }, 8},
      {"CheckPass_1604hex", [](ReaderHandle h, char* t) { return IC_CheckPass_1604hex(h, 3, t); },
       4},
      {"ChangePass_1604hex",
       [](ReaderHandle h, char* t) { return IC_ChangePass_1604hex(h, 14, t); }, 4},
  };
  // Eighteen letters, six more than the longest form reads, so each case has characters behind its
  // code that must stay in lower case. There are no digits, since those would not show whether
  // they had been converted.
  const std::string lower = "abcdefabcdefabcdef";
  for (const std::uint8_t st : {std::uint8_t{0}, std::uint8_t{0x31}}) {
    status = st;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (st ? " failing" : ""));
      std::string text = lower;
      EXPECT_EQ(c.call(handle, text.data()), st ? -st : 0);
      std::string expected = lower;
      // Lower and upper case letters lie 32 apart in ASCII: 'a' is 97 and 'A' is 65.
      for (std::size_t i = 0; i < c.read; ++i) expected[i] = static_cast<char>(expected[i] - 32);
      EXPECT_EQ(text, expected);
    }
  }
}

// Each stage is worth its number of set bits times a weight of 4096, 512, 64, 8 or 1. For 01 0F FF
// 03 00 that is 4096 + 4 * 512 + 8 * 64 + 2 * 8 + 0 = 6672. Which bits are set within a stage does
// not matter.
TEST_F(CardFrames, RValueCountsEveryBitOfFiveStages) {
  struct Case {
    Bytes stages;
    int value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00}, 0},      {{0x01, 0x0F, 0xFF, 0x03, 0x00}, 6672},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 4681},   {{0x00, 0x00, 0x00, 0x00, 0xFF}, 8},
      {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 0x8248}, {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x9248},
  };
  for (const Case& c : cases) {
    std::copy(c.stages.begin(), c.stages.end(), memory.begin() + 8);
    // Values above 32767 come back negative, so the result is taken as an unsigned 16-bit number
    // before comparing.
    EXPECT_EQ(static_cast<std::uint16_t>(IC_RValue(handle)), c.value);
  }
  // Five full stages are worth 37448, and 37448 - 65536 is -28088. A negative result of this call
  // is therefore not by itself an error.
  EXPECT_EQ(IC_RValue(handle), -28088);  // the last, read as signed
}

// The value is computed only from five bytes the reader really sent.
TEST_F(CardFrames, RValueRefusesAReplyOfAnyOtherLength) {
  // Both neighbours of five are tried, and the two extremes. A longer reply is refused too, not
  // cut down to its first five bytes.
  for (const int length : {1, 4, 6, 256}) {
    SCOPED_TRACE(length);
    replyLength = length;
    EXPECT_EQ(IC_RValue(handle), IC_ERR_LENGTH);
  }
}

// Arguments outside their tables: the documented result and not one byte on the line.
TEST_F(CardFrames, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::function<IcResult(ReaderHandle)> call;
  };
  std::vector<Case> cases;
  // 65536 has its low 16 bits all zero and so counts as zone 0, just as 65537 counted as zone 1 in
  // the frame table.
  for (const int zone : {0, 3, -1, 65536, 32767}) {
    const std::string z = std::to_string(zone);
    cases.push_back({"CheckAZPass_102 " + z,
                     [zone](ReaderHandle h) { return IC_CheckAZPass_102(h, zone, kCode6); }});
  }
  // 5 to 10 is the gap in the selector table, -1 and 15 lie just outside its ends, and 0x10005
  // comes down to 5 in its low 16 bits.
  for (const int selector : {5, 6, 7, 8, 9, 10, -1, 15, 65535, 0x10005}) {
    const std::string s = std::to_string(selector);
    cases.push_back({"CheckPass_1604 " + s, [selector](ReaderHandle h) {
                       return IC_CheckPass_1604(h, selector, kCode6);
                     }});
    cases.push_back({"ChangePass_1604 " + s, [selector](ReaderHandle h) {
                       return IC_ChangePass_1604(h, selector, kCode6);
                     }});
  }
  // 2, 3 and 4 are valid selectors for a code, yet must be refused here because those codes have
  // no counter.
  for (const int selector : {2, 3, 4, 5, 10, -1, 15}) {
    cases.push_back({"ReadCount_1604 " + std::to_string(selector),
                     [selector](ReaderHandle h) { return IC_ReadCount_1604(h, selector); }});
  }
  // Lengths and addresses must be even, and a length must be positive and at most 178: from
  // address 20, where 178 is accepted, 180 is refused. 3 and address 21 fail for being odd, 0 and
  // -2 for not being positive.
  const std::pair<int, int> erases[] = {{20, 180}, {20, 3}, {21, 2},  {20, 0},
                                        {20, -2},  {-1, 2}, {0, 179}, {0, 0x8000}};
  for (const auto& erase : erases) {
    // Plain copies: clang 14 cannot capture structured bindings.
    const int address = erase.first;
    const int length = erase.second;
    cases.push_back(
        {"Erase_102 " + std::to_string(address) + " " + std::to_string(length),
         [address, length](ReaderHandle h) { return IC_Erase_102(h, address, length); }});
  }
  for (const int zone : {0, 3, -1, 65536}) {
    const std::string z = std::to_string(zone);
    cases.push_back({"ChangeAZPass_102 " + z,
                     [zone](ReaderHandle h) { return IC_ChangeAZPass_102(h, zone, kCode6); }});
    // The text must come back unconverted when the zone is refused. If it was changed, the lambda
    // returns 0 instead of the call's result, which makes the comparison with IC_ERR_PARAM below
    // fail.
    cases.push_back({"ChangeAZPass_102hex " + z, [zone](ReaderHandle h) {
                       char text[] = "abcdefabcdef";
                       const IcResult r = IC_ChangeAZPass_102hex(h, zone, text);
                       return std::strcmp(text, "abcdefabcdef") == 0 ? r : IcResult{0};
                     }});
  }
  // Each of these is negative once cut to 16 signed bits: 0x8000 becomes -32768, while 0xFFFF and
  // 0x1FFFF become -1.
  for (const int amount : {-1, -32768, 0x8000, 0xFFFF, 0x1FFFF}) {
    cases.push_back({"DEValue " + std::to_string(amount),
                     [amount](ReaderHandle h) { return IC_DEValue(h, amount); }});
  }
  // Figures above the most a fused card holds (33352), -1 among them as its pattern.
  for (const int figure : {-1, -28000, 33353, 0xFFFF, 0x1FFFF}) {
    // A negative figure is first read as its unsigned pattern: -28000 stands for 37536, which is
    // above 33352. 33353 is the first figure out of reach.
    cases.push_back({"Fuse_4406 " + std::to_string(figure),
                     [figure](ReaderHandle h) { return IC_Fuse_4406(h, figure); }});
  }
  // The null cases use a valid zone or selector where the call takes one, so the pointer is the
  // only thing left to refuse.
  cases.push_back(
      {"ChangePass_102 null", [](ReaderHandle h) { return IC_ChangePass_102(h, nullptr); }});
  cases.push_back(
      {"ChangePass_102hex null", [](ReaderHandle h) { return IC_ChangePass_102hex(h, nullptr); }});
  cases.push_back(
      {"CheckPass_SLE4442 null", [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, nullptr); }});
  cases.push_back(
      {"CheckPass_4428hex null", [](ReaderHandle h) { return IC_CheckPass_4428hex(h, nullptr); }});
  cases.push_back(
      {"CheckAZPass_102 null", [](ReaderHandle h) { return IC_CheckAZPass_102(h, 1, nullptr); }});
  cases.push_back(
      {"CheckPass_1604 null", [](ReaderHandle h) { return IC_CheckPass_1604(h, 1, nullptr); }});
  cases.push_back(
      {"CheckPass_4406 null", [](ReaderHandle h) { return IC_CheckPass_4406(h, nullptr); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle), IC_ERR_PARAM);
    // The record is not cleared between cases, so the first case that sends a byte is the one to
    // look at; those after it fail as well.
    EXPECT_TRUE(line.Written().empty());
  }
}

// A zone outside the table leaves the text as it was; a 1604 selector outside the table
// leaves it upper-cased, since the text is converted first.
TEST_F(CardFrames, RefusedHexFormsTouchTheTextAsTheirOrderSays) {
  char az[] = "abcdefabcdefab";
  EXPECT_EQ(IC_CheckAZPass_102hex(handle, 0, az), IC_ERR_PARAM);
  EXPECT_STREQ(az, "abcdefabcdefab");
  // Six characters where the call reads four: the last two show that the conversion stops at the
  // length of the code, even on the way to a refusal.
  char code[] = "abcdef";
  EXPECT_EQ(IC_CheckPass_1604hex(handle, 7, code), IC_ERR_PARAM);
  EXPECT_STREQ(code, "ABCDef");
  char change[] = "abcdef";
  EXPECT_EQ(IC_ChangePass_1604hex(handle, -1, change), IC_ERR_PARAM);
  EXPECT_STREQ(change, "ABCDef");
  EXPECT_TRUE(line.Written().empty());
}

}  // namespace
}  // namespace zelmar

namespace zelmar {
namespace {

using test::WriteFrame;

// The command that opens every deduction and fusing: read five bytes from address 8, the whole
// counter at once.
const Bytes kReadCounter{0x05, 0x52, 0x08, 0x00, 0x05};

// Each change wipes the code's place with FF, then writes the new code there.
TEST_F(CardFrames, The102ChangesWipeThenWrite) {
  // The byte forms ignore the text and the hex forms receive it, so that one loop can drive both
  // kinds.
  struct Case {
    const char* name;
    std::function<IcResult(ReaderHandle, char*)> call;
    std::uint16_t address;
    Bytes code;
  };
  const Case cases[] = {
      {"ChangePass_102",
       [](ReaderHandle h, char*) { return IC_ChangePass_102(h, kCode6); },
       10,
       {0x11, 0x22}},
      {"ChangePass_102hex", IC_ChangePass_102hex, 10, {0xAB, 0xCD}},
      {"ChangeAZPass_102 1",
       [](ReaderHandle h, char*) { return IC_ChangeAZPass_102(h, 1, kCode6); },
       86,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
      {"ChangeAZPass_102 2",
       [](ReaderHandle h, char*) { return IC_ChangeAZPass_102(h, 2, kCode6); },
       156,
       {0x11, 0x22, 0x33, 0x44}},
      {"ChangeAZPass_102hex 1",
       [](ReaderHandle h, char* t) { return IC_ChangeAZPass_102hex(h, 1, t); },
       86,
       {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
      {"ChangeAZPass_102hex 2",
       [](ReaderHandle h, char* t) { return IC_ChangeAZPass_102hex(h, 2, t); },
       156,
       {0xAB, 0xCD, 0xEF, 0xAB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reader.Clear();
    std::string text = "abcdefabcdefabcd";
    EXPECT_EQ(c.call(handle, text.data()), 0);
    ASSERT_EQ(reader.Frames().size(), 2u);
    // The wipe must cover exactly the bytes of the new code. One byte more at address 10 would
    // reach the attempt counter at 12.
    EXPECT_EQ(reader.Frames()[0], WriteFrame(c.address, Bytes(c.code.size(), 0xFF)));
    EXPECT_EQ(reader.Frames()[1], WriteFrame(c.address, c.code));
  }
}

// A wipe that fails or does not read back ends the change: the new code is never sent and
// the hex text is not touched.
TEST_F(CardFrames, The102ChangeStopsWhenTheWipeFails) {
  // A refused wipe returns the negated status, -43 for 0x2B. A wipe that reports FE where FF was
  // sent returns IC_ERR_WRITE, even though the far end did store FF: these calls go by the reply
  // and do not read the card again.
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "read back differs");
    reader.Clear();
    writes = 0;
    (refused ? failWrite : corruptWrite) = 0;
    char text[] = "abcd";
    EXPECT_EQ(IC_ChangePass_102hex(handle, text), refused ? -0x2B : IC_ERR_WRITE);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(reader.Frames().size(), 1u);
    // Puts the count back so that the wipe of the next call is write 0 again and meets the same
    // fault.
    writes = 0;
    EXPECT_EQ(IC_ChangeAZPass_102(handle, 1, kCode6), refused ? -0x2B : IC_ERR_WRITE);
    EXPECT_EQ(reader.Frames().size(), 2u);
    // No write has the position -1, so this switches both faults off before the next round picks
    // one.
    failWrite = corruptWrite = -1;
  }
}

TEST_F(CardFrames, The102EraseWritesFfOverTheStretch) {
  EXPECT_EQ(IC_Erase_102(handle, 20, 178), 0);
  ASSERT_EQ(reader.Frames().size(), 1u);
  // 178 is the longest stretch allowed and still goes out as a single frame: four bytes in front
  // and 178 of FF make 182, which fits the length byte.
  EXPECT_EQ(reader.Frames()[0], WriteFrame(20, Bytes(178, 0xFF)));
  EXPECT_EQ(IC_Erase_102(handle, 0x10000 + 40, 0x10002), 0);  // the low 16 bits count
  EXPECT_EQ(reader.Frames()[1], WriteFrame(40, Bytes(2, 0xFF)));
}

// The worked example: read the five counter bytes, write the new pattern in one command.
TEST_F(CardFrames, DeductionWorkedExamplesFrameByFrame) {
  // Only the low 16 bits of the amount's slot count.
  std::vector<test::DeductionExample> cases(std::begin(test::kDeductionExamples),
                                            std::end(test::kDeductionExamples));
  // 0x10001 must count as 1: the balance of 33352 drops to 33351 by clearing one bit of the last
  // stage, FF to 7F.
  cases.push_back({{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 0x10000 + 1, {0xFE, 0xFF, 0xFF, 0xFF, 0x7F}});
  for (const test::DeductionExample& c : cases) {
    SCOPED_TRACE(c.amount);
    reader.Clear();
    std::copy(c.before.begin(), c.before.end(), memory.begin() + 8);
    EXPECT_EQ(IC_DEValue(handle, c.amount), 0);
    ASSERT_EQ(reader.Frames().size(), 2u);
    EXPECT_EQ(reader.Frames()[0], kReadCounter);
    EXPECT_EQ(reader.Frames()[1], WriteFrame(8, c.after));
  }
}

// Refused deductions write nothing: above the balance after the read; a negative amount or
// a counter reply of the wrong length before anything could be computed.
TEST_F(CardFrames, DeductionRefusalsWriteNothing) {
  // Worth 4096 + 4 * 512 + 6 * 64 + 5 * 8 + 4 = 6572, so the 6573 asked for below is the smallest
  // amount that must fail.
  const Bytes card{0x01, 0x0F, 0x3F, 0xF8, 0xF0};
  std::copy(card.begin(), card.end(), memory.begin() + 8);
  EXPECT_EQ(IC_DEValue(handle, 6573), IC_ERR_FAIL);
  EXPECT_EQ(reader.Frames(), std::vector<Bytes>{kReadCounter});
  for (const int length : {4, 6}) {
    reader.Clear();
    replyLength = length;
    EXPECT_EQ(IC_DEValue(handle, 1), IC_ERR_LENGTH);
    EXPECT_EQ(reader.Frames(), std::vector<Bytes>{kReadCounter});
  }
  replyLength = -1;
  reader.Clear();
  status = 0x33;
  EXPECT_EQ(IC_DEValue(handle, 1), -0x33);
  EXPECT_EQ(reader.Frames(), std::vector<Bytes>{kReadCounter});
  // After all four refusals the stages are still those loaded at the start, which shows that
  // nothing was written under any of them.
  EXPECT_EQ(Bytes(memory.begin() + 8, memory.begin() + 13), card);
}

// A read-back that differs may itself be what went wrong: the card is asked, and only its
// exact new pattern makes the deduction done; nothing is written again.
TEST_F(CardFrames, DeductionWithAWrongReadBackIsSettledByTheCard) {
  const Bytes card{0xFF, 0x0F, 0x3F, 0xF8, 0xF0};
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "the card kept the wrong byte" : "only the report was wrong");
    std::copy(card.begin(), card.end(), memory.begin() + 8);
    reader.Clear();
    // Together with `corruptWrite` at 0 this spoils the one write of the round; without the reset
    // the second round's write would be number 1 and pass untouched.
    writes = 0;
    corruptWrite = 0;
    storeCorrupt = stored;
    EXPECT_EQ(IC_DEValue(handle, 10), stored ? IC_ERR_WRITE : 0);
    // Read, write, read again. The second read decides: it finds the intended pattern in the first
    // round and a first byte with bit 0 flipped in the second.
    ASSERT_EQ(reader.Frames().size(), 3u);
    EXPECT_EQ(reader.Frames()[0], kReadCounter);
    EXPECT_EQ(reader.Frames()[1][1], 'W');
    EXPECT_EQ(reader.Frames()[2], kReadCounter);
  }
}

TEST_F(CardFrames, ReadCount4406CountsTheByteAtNine) {
  // Address 9 is also the second stage of the counter. 0xA0 has two bits set. A reply of two bytes
  // is an error here, where the 4442 and 4428 counters ignore what follows the first byte.
  memory[9] = 0xA0;
  EXPECT_EQ(IC_ReadCount_4406(handle), 2);
  EXPECT_EQ(reader.Frames(), std::vector<Bytes>{(Bytes{0x05, 0x52, 0x09, 0x00, 0x01})});
  replyLength = 2;
  EXPECT_EQ(IC_ReadCount_4406(handle), IC_ERR_LENGTH);
}

// The worked example: the counter read whole, the fuse bit cleared, the value read, and the
// difference deducted.
TEST_F(CardFrames, FuseWorkedExampleFrameByFrame) {
  // A full counter is worth 37448. Clearing bit 0 of the first stage takes away 4096 and leaves
  // 33352, so 32352 must be deducted to reach 1000, which ends as 0 + 512 + 7 * 64 + 4 * 8 + 8.
  std::fill(memory.begin() + 8, memory.begin() + 13, 0xFF);
  EXPECT_EQ(IC_Fuse_4406(handle, 1000), 0);
  const std::vector<Bytes> expected = {kReadCounter, WriteFrame(8, {0xFE}), kReadCounter,
                                       kReadCounter, WriteFrame(8, {0x00, 0x01, 0x7F, 0x0F, 0xFF})};
  EXPECT_EQ(reader.Frames(), expected);
}

// Figures whose amount does not fit 16 signed bits still land exactly; a figure above 32767
// may come as its 16-bit pattern, as IC_RValue gives it.
TEST_F(CardFrames, FuseReachesEveryFigureUpToTheFusedValue) {
  // From 33352, figure 584 needs a deduction of 32768, the first that is too large for 16 signed
  // bits, and 0 needs the full 33352. -32184 is the pattern of 33352, where nothing is left to
  // deduct.
  for (const int figure : {0, 584, 32768, 33352, -32184}) {
    SCOPED_TRACE(figure);
    std::fill(memory.begin() + 8, memory.begin() + 13, 0xFF);
    EXPECT_EQ(IC_Fuse_4406(handle, figure), 0);
    EXPECT_EQ(static_cast<std::uint16_t>(IC_RValue(handle)), figure & 0xFFFF);
    EXPECT_EQ(memory[8] & 1, 0);
  }
  // Bit 0 already clear: the same byte goes back.
  const Bytes fused{0x80, 0x00, 0x00, 0x00, 0x01};
  // This card is worth 4097, so after the write of the unchanged 80 a deduction of 1 gives 4096.
  std::copy(fused.begin(), fused.end(), memory.begin() + 8);
  reader.Clear();
  EXPECT_EQ(IC_Fuse_4406(handle, 4096), 0);
  EXPECT_EQ(reader.Frames()[1], WriteFrame(8, {0x80}));
}

// A figure the fused card cannot hold is refused before the fuse bit is touched.
TEST_F(CardFrames, FuseRefusesAnUnreachableFigureBeforeTouchingTheBit) {
  const Bytes card{0x01, 0x0F, 0xFF, 0x03, 0x00};  // 6672, and 2576 once fused
  std::copy(card.begin(), card.end(), memory.begin() + 8);
  // The one set bit of the first stage is the fuse bit, so fusing costs 4096 of the 6672. The
  // limit is worked out from the first read, before any write, and 2577 is one too many.
  EXPECT_EQ(IC_Fuse_4406(handle, 2577), IC_ERR_PARAM);
  EXPECT_EQ(reader.Frames(), std::vector<Bytes>{kReadCounter});
  EXPECT_EQ(Bytes(memory.begin() + 8, memory.begin() + 13), card);
  reader.Clear();
  EXPECT_EQ(IC_Fuse_4406(handle, 2576), 0);
  EXPECT_EQ(static_cast<std::uint16_t>(IC_RValue(handle)), 2576);
  std::fill(memory.begin() + 8, memory.begin() + 13, 0xFF);
  reader.Clear();
  // A counter reply of the wrong length must also stop the call before the fuse bit is cleared,
  // because nothing could be worked out from it; the FF at address 8 checks that.
  replyLength = 4;
  EXPECT_EQ(IC_Fuse_4406(handle, 10), IC_ERR_LENGTH);
  EXPECT_EQ(reader.Frames(), std::vector<Bytes>{kReadCounter});
  EXPECT_EQ(memory[8], 0xFF);
}

}  // namespace
}  // namespace zelmar
