// Replies with fewer data bytes than asked for, with a checksum that fits, against the card
// models: every call that reads or verifies through them reports the shortfall, and nothing
// the reader did not deliver is claimed in the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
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

constexpr std::uint8_t kUntouched = 0x5A;
// Longer than the slowest honest call here, shorter than the shortest time limit an
// out-of-step line waits out.
constexpr std::uint64_t kInStepUs = 500'000;

struct ShortCase {
  const char* name;
  CardType card;
  // Which response of two data bytes or more is cut to half, counted from 1 within the call.
  int cut;
  std::function<IcResult(ReaderHandle, unsigned char*)> call;
  IcResult result;
  // The caller's buffer: its size, and how many leading bytes the call may have filled.
  std::size_t size;
  std::size_t mayFill;
};

const unsigned char kCode2[] = {0xFF, 0xFF};
const unsigned char kData[600] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const unsigned char kCode102[] = {0x12, 0x34};
const unsigned char kZone1[] = {1, 2, 3, 4, 5, 6};

std::vector<ShortCase> Cases() {
  using C = CardType;
  return {
      // Reads: the chunk that came short and everything after it stay as they were.
      {"Read, first chunk", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char* b) { return IC_Read(h, 32, 300, b); }, IC_ERR_LENGTH, 300,
       0},
      {"Read, second chunk", C::kEeprom8, 2,
       [](ReaderHandle h, unsigned char* b) { return IC_Read(h, 32, 300, b); }, IC_ERR_LENGTH, 300,
       256},
      {"Read_Hex, second chunk", C::kEeprom8, 2,
       [](ReaderHandle h, unsigned char* b) {
         return IC_Read_Hex(h, 0, 300, reinterpret_cast<char*>(b));
       },
       IC_ERR_LENGTH, 600, 512},
      {"Read_Int", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char* b) {
         return IC_Read_Int(h, 0, reinterpret_cast<int*>(b));
       },
       IC_ERR_LENGTH, 4, 0},
      {"Read_Float", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char* b) {
         return IC_Read_Float(h, 0, reinterpret_cast<float*>(b));
       },
       IC_ERR_LENGTH, 4, 0},
      {"ReadWithProtection, data", C::kSle4428, 1,
       [](ReaderHandle h, unsigned char* b) { return IC_ReadWithProtection(h, 20, 4, b); },
       IC_ERR_LENGTH, 8, 2},
      {"ReadWithProtection, flags", C::kSle4428, 2,
       [](ReaderHandle h, unsigned char* b) { return IC_ReadWithProtection(h, 20, 4, b); },
       IC_ERR_LENGTH, 8, 6},
      // Writes: a byte not reported back is not verified. All chunks still go out.
      {"Write", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Write(h, 0x40, 10, kData); }, IC_ERR_WRITE, 0,
       0},
      {"Write, first of three chunks", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Write(h, 0, 600, kData); }, IC_ERR_WRITE, 0,
       0},
      {"Erase", C::kEeprom8, 2, [](ReaderHandle h, unsigned char*) { return IC_Erase(h, 0, 300); },
       IC_ERR_WRITE, 0, 0},
      {"Write_Hex", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) {
         char t[] = "0102030405";
         return IC_Write_Hex(h, 0, 5, t);
       },
       IC_ERR_WRITE, 0, 0},
      {"Write24", C::kEeprom8, 2,
       [](ReaderHandle h, unsigned char*) { return IC_Write24(h, 4, 20, kData); }, IC_ERR_WRITE, 0,
       0},
      {"Write24_Hex", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) {
         char t[] = "0102030405";
         return IC_Write24_Hex(h, 0, 5, t);
       },
       IC_ERR_WRITE, 0, 0},
      {"Write64", C::kEeprom32, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Write64(h, 0, 40, kData); }, IC_ERR_WRITE, 0,
       0},
      {"Write_Int", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Write_Int(h, 0, 0x01020304); }, IC_ERR_WRITE,
       0, 0},
      {"Write_Float", C::kEeprom8, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Write_Float(h, 0, 1.5f); }, IC_ERR_WRITE, 0,
       0},
      {"WriteProtection", C::kSle4428, 1,
       [](ReaderHandle h, unsigned char* b) { return IC_WriteProtection(h, 4, 4, b); },
       IC_ERR_LENGTH, 4, 0},
      {"WriteWithProtection", C::kSle4428, 2,
       [](ReaderHandle h, unsigned char* b) {
         std::fill(b, b + 4, 0x11);
         return IC_WriteWithProtection(h, 100, 4, b);
       },
       IC_ERR_LENGTH, 4, 4},
      {"ChangePass_102", C::k102, 1,
       [](ReaderHandle h, unsigned char*) { return IC_ChangePass_102(h, kCode102); }, IC_ERR_WRITE,
       0, 0},
      {"ChangeAZPass_102", C::k102, 2,
       [](ReaderHandle h, unsigned char*) { return IC_ChangeAZPass_102(h, 1, kZone1); },
       IC_ERR_WRITE, 0, 0},
      {"Erase_102", C::k102, 1,
       [](ReaderHandle h, unsigned char*) { return IC_Erase_102(h, 22, 64); }, IC_ERR_WRITE, 0, 0},
      // The 4406: its counter read demands five bytes. A short report of the new pattern
      // leaves the write's outcome open; the confirming read finds the card took it all, so
      // the deduction is done (a failure would invite a second one).
      {"DEValue, counter read", C::k4406, 1,
       [](ReaderHandle h, unsigned char*) { return IC_DEValue(h, 10); }, IC_ERR_LENGTH, 0, 0},
      {"DEValue, report of the write", C::k4406, 2,
       [](ReaderHandle h, unsigned char*) { return IC_DEValue(h, 10); }, 0, 0, 0},
      {"Fuse_4406, last write", C::k4406, 4,
       [](ReaderHandle h, unsigned char*) { return IC_Fuse_4406(h, 1000); }, 0, 0, 0},
  };
}

void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

// The cards whose writes need their code first.
IcResult PresentCode(ReaderHandle handle, CardType card) {
  if (card == CardType::kSle4428) return IC_CheckPass_SLE4428(handle, kCode2);
  if (card == CardType::k102) return IC_CheckPass_102(handle, kCode2);
  return 0;
}

class ShortReplies : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortReplies, AreReportedAndNothingUndeliveredIsClaimed) {
  const ShortCase& c = GetParam();
  reader::Reader far(c.card);
  sim::SimLine line{"SHORT"};
  line.SetFarEnd(&far);
  const ReaderHandle handle = line.Open();
  ASSERT_NE(handle, -1);
  ASSERT_EQ(PresentCode(handle, c.card), 0);
  far.ClearRecords();

  far.faults.shortReply.Next(1, c.cut - 1);
  Bytes buffer(c.size + 64, kUntouched);
  EXPECT_EQ(c.call(handle, buffer.data()), c.result);
  EXPECT_EQ(far.faults.shortReply.Fired(), 1) << "the cut never happened";
  EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.mayFill), buffer.end(),
                          [](std::uint8_t b) { return b == kUntouched; }));
  // Without the fault the same call succeeds: the cut alone made the difference. And it
  // succeeds at once: a reply the refused call left on the reader's side would make the
  // next call take the reader's ready byte for its go-ahead and wait out a time limit.
  far.faults = {};
  std::fill(buffer.begin(), buffer.end(), kUntouched);
  const std::uint64_t before = sim::NowUs();
  ASSERT_EQ(PresentCode(handle, c.card), 0);
  if (c.card != CardType::k4406) {
    EXPECT_EQ(c.call(handle, buffer.data()), 0);
  } else {
    EXPECT_EQ(IC_Read(handle, 0, 4, buffer.data()), 0);
  }
  EXPECT_LT(sim::NowUs() - before, kInStepUs) << "the line was out of step";
  IC_ExitComm(handle);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ShortReplies, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ShortCase>& p) {
                           std::string name = p.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zelmar
