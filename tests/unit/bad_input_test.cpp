// Arguments the memory and reader-control calls refuse: the documented result, and not one
// byte on the line.
#include <functional>
#include <string>

#include "tests/support/memory_fixture.h"

namespace zelmar::test {
namespace {

using sim::GuardedBuffer;

// One row of the refusal table. The callable gets the handle and both buffers and uses whichever
// its call needs, so binary and hex calls share one table and one checking loop. The text is a
// plain char pointer because the hex calls upper-case it in place, which is why a row must also
// say whether that conversion is expected before the refusal.
struct BadInput {
  std::string what;
  std::function<IcResult(ReaderHandle, unsigned char* bytes, char* text)> call;
  IcResult result;
  bool textUpperCased = false;  // the hex text was converted before the refusal
};

IcResult Int(ReaderHandle h, int* v) { return IC_Read_Int(h, 0, v); }

TEST_F(MemoryTest, BadArgumentsSendNothing) {
  using B = unsigned char*;
  using T = char*;
  constexpr IcResult P = IC_ERR_PARAM;
  const BadInput cases[] = {
      {"Read count 0", [](ReaderHandle h, B b, T) { return IC_Read(h, 0, 0, b); }, P},
      {"Read count -1", [](ReaderHandle h, B b, T) { return IC_Read(h, 0, 0xFFFF, b); }, P},
      {"Read count 0x18000", [](ReaderHandle h, B b, T) { return IC_Read(h, 0, 0x18000, b); }, P},
      {"Read null buffer", [](ReaderHandle h, B, T) { return IC_Read(h, 0, 4, nullptr); }, P},
      {"Read_Hex count 0", [](ReaderHandle h, B, T t) { return IC_Read_Hex(h, 0, 0, t); }, P},
      {"Read_Hex count -5", [](ReaderHandle h, B, T t) { return IC_Read_Hex(h, 0, -5, t); }, P},
      {"Write count 0", [](ReaderHandle h, B b, T) { return IC_Write(h, 0, 0, b); }, P},
      {"Write count 0x10000", [](ReaderHandle h, B b, T) { return IC_Write(h, 0, 0x10000, b); }, P},
      {"Write count -1", [](ReaderHandle h, B b, T) { return IC_Write(h, 0, -1, b); }, P},
      {"Write null buffer", [](ReaderHandle h, B, T) { return IC_Write(h, 0, 4, nullptr); }, P},
      {"Erase count 0", [](ReaderHandle h, B, T) { return IC_Erase(h, 0, 0); }, P},
      {"Erase count 2049", [](ReaderHandle h, B, T) { return IC_Erase(h, 0, 2049); }, P},
      {"Erase count -2", [](ReaderHandle h, B, T) { return IC_Erase(h, 0, -2); }, P},
      {"Read_Int null", [](ReaderHandle h, B, T) { return Int(h, nullptr); }, P},
      {"Read_Float null", [](ReaderHandle h, B, T) { return IC_Read_Float(h, 0, nullptr); }, P},
      {"Write_Hex count 0", [](ReaderHandle h, B, T t) { return IC_Write_Hex(h, 0, 0, t); }, P},
      {"Write_Hex count -1", [](ReaderHandle h, B, T t) { return IC_Write_Hex(h, 0, -1, t); }, P},
      {"Write_Hex count 2049", [](ReaderHandle h, B, T t) { return IC_Write_Hex(h, 0, 2049, t); },
       P},
      {"Write_Hex null", [](ReaderHandle h, B, T) { return IC_Write_Hex(h, 0, 2, nullptr); }, P},
      {"ReadProtection 30+3", [](ReaderHandle h, B b, T) { return IC_ReadProtection(h, 30, 3, b); },
       P},
      {"ReadProtection 0+33", [](ReaderHandle h, B b, T) { return IC_ReadProtection(h, 0, 33, b); },
       P},
      {"ReadProtection address -1",
       [](ReaderHandle h, B b, T) { return IC_ReadProtection(h, -1, 4, b); }, P},
      {"ReadProtection count -1",
       [](ReaderHandle h, B b, T) { return IC_ReadProtection(h, 8, -1, b); }, P},
      {"ReadProtection null",
       [](ReaderHandle h, B, T) { return IC_ReadProtection(h, 0, 4, nullptr); }, P},
      {"WriteProtection count 0",
       [](ReaderHandle h, B b, T) { return IC_WriteProtection(h, 0, 0, b); }, P},
      {"WriteProtection 31+2",
       [](ReaderHandle h, B b, T) { return IC_WriteProtection(h, 31, 2, b); }, P},
      {"WriteProtection address -4",
       [](ReaderHandle h, B b, T) { return IC_WriteProtection(h, -4, 8, b); }, P},
      {"WriteProtection count -1",
       [](ReaderHandle h, B b, T) { return IC_WriteProtection(h, 4, -1, b); }, P},
      {"WriteProtection null",
       [](ReaderHandle h, B, T) { return IC_WriteProtection(h, 0, 4, nullptr); }, P},
      {"ReadWithProtection count 0",
       [](ReaderHandle h, B b, T) { return IC_ReadWithProtection(h, 0, 0, b); }, P},
      {"ReadWithProtection count 0x100",
       [](ReaderHandle h, B b, T) { return IC_ReadWithProtection(h, 0, 0x100, b); }, P},
      {"ReadWithProtection null",
       [](ReaderHandle h, B, T) { return IC_ReadWithProtection(h, 0, 4, nullptr); }, P},
      {"WriteWithProtection count 0",
       [](ReaderHandle h, B b, T) { return IC_WriteWithProtection(h, 0, 0, b); }, P},
      {"WriteWithProtection count -3",
       [](ReaderHandle h, B b, T) { return IC_WriteWithProtection(h, 0, -3, b); }, P},
      {"WriteWithProtection null",
       [](ReaderHandle h, B, T) { return IC_WriteWithProtection(h, 0, 4, nullptr); }, P},
      {"Write24 count 0", [](ReaderHandle h, B b, T) { return IC_Write24(h, 5, 0, b); }, P},
      {"Write24 count -1", [](ReaderHandle h, B b, T) { return IC_Write24(h, 5, -1, b); }, P},
      {"Write24 address 0x8003", [](ReaderHandle h, B b, T) { return IC_Write24(h, 0x8003, 4, b); },
       P},
      {"Write64 count 0", [](ReaderHandle h, B b, T) { return IC_Write64(h, 0, 0, b); }, P},
      {"Write64 address -32", [](ReaderHandle h, B b, T) { return IC_Write64(h, -32, 4, b); }, P},
      {"Write64 null", [](ReaderHandle h, B, T) { return IC_Write64(h, 0, 4, nullptr); }, P},
      {"Write24_Hex count 2049",
       [](ReaderHandle h, B, T t) { return IC_Write24_Hex(h, 0, 2049, t); }, P},
      {"Write24_Hex count 0", [](ReaderHandle h, B, T t) { return IC_Write24_Hex(h, 0, 0, t); }, P},
      {"Write24_Hex address -1", [](ReaderHandle h, B, T t) { return IC_Write24_Hex(h, -1, 2, t); },
       P, true},
  };
  const struct {
    int page, offset, count;
  } pagedCases[] = {
      {0, 0, 0},  {0, 0, -1},    {0, 0, 32768},     {0, -1, 4},      {0, 264, 4},
      {-1, 0, 4}, {65536, 0, 4}, {65535, 200, 100}, {0x10001, 0, 4}, {0, 0, 0x10004},
  };
  std::vector<BadInput> all(std::begin(cases), std::end(cases));
  for (const auto& c : pagedCases) {
    const std::string tag =
        std::to_string(c.page) + "/" + std::to_string(c.offset) + "/" + std::to_string(c.count);
    const auto add = [&](const char* name, auto call) {
      all.push_back({name + (" " + tag), call, P});
    };
    add("DirectRead",
        [c](ReaderHandle h, B b, T) { return IC_DirectRead(h, c.page, c.offset, c.count, b); });
    add("DirectRead_Hex",
        [c](ReaderHandle h, B, T t) { return IC_DirectRead_Hex(h, c.page, c.offset, c.count, t); });
    add("DirectWrite",
        [c](ReaderHandle h, B b, T) { return IC_DirectWrite(h, c.page, c.offset, c.count, b); });
    add("WriteByBuffer",
        [c](ReaderHandle h, B b, T) { return IC_WriteByBuffer(h, c.page, c.offset, c.count, b); });
  }
  all.push_back({"DirectRead null",
                 [](ReaderHandle h, B, T) { return IC_DirectRead(h, 0, 0, 4, nullptr); }, P});
  all.push_back({"DirectWrite null",
                 [](ReaderHandle h, B, T) { return IC_DirectWrite(h, 0, 0, 4, nullptr); }, P});
  all.push_back({"DirectWrite_Hex count 2049",
                 [](ReaderHandle h, B, T t) { return IC_DirectWrite_Hex(h, 0, 0, 2049, t); }, P});
  all.push_back({"WriteByBuffer_Hex count 2049",
                 [](ReaderHandle h, B, T t) { return IC_WriteByBuffer_Hex(h, 0, 0, 2049, t); }, P});
  all.push_back({"DirectWrite_Hex count 0",
                 [](ReaderHandle h, B, T t) { return IC_DirectWrite_Hex(h, 0, 0, 0, t); }, P});
  all.push_back({"WriteByBuffer_Hex offset 264",
                 [](ReaderHandle h, B, T t) { return IC_WriteByBuffer_Hex(h, 0, 264, 2, t); }, P,
                 true});
  all.push_back({"DirectWrite_Hex null",
                 [](ReaderHandle h, B, T) { return IC_DirectWrite_Hex(h, 0, 0, 2, nullptr); }, P});

  for (const BadInput& c : all) {
    line.ClearRecord();
    GuardedBuffer bytes(64, 0x11);
    std::string text(4200, 'a');
    EXPECT_EQ(c.call(handle, bytes.data(), text.data()), c.result) << c.what;
    EXPECT_TRUE(line.Written().empty()) << c.what;
    EXPECT_EQ(line.Purges(), 0) << c.what;
    EXPECT_EQ(bytes.Content(), Bytes(64, 0x11)) << c.what;
    EXPECT_TRUE(bytes.GuardIntact()) << c.what;
    // A refused hex text is left as it was, except where the conversion came first.
    const std::size_t upper = c.textUpperCased ? 4 : 0;
    EXPECT_EQ(text, std::string(upper, 'A') + std::string(4200 - upper, 'a')) << c.what;
  }
  EXPECT_TRUE(Frames().empty());
}

// Addresses, counts and buffer are valid here, so the handle alone decides the result. -1 is also
// what a failed open returns, so this covers a caller who did not check it.
TEST_F(MemoryTest, CallsOnAHandleThatIsNoOpenPortFail) {
  unsigned char buffer[8] = {};
  for (const ReaderHandle bad : {-1, 0, 12345}) {
    EXPECT_EQ(IC_Read(bad, 0, 8, buffer), IC_ERR_WRITE);
    EXPECT_EQ(IC_Write(bad, 0, 8, buffer), IC_ERR_WRITE);
    EXPECT_EQ(IC_DirectRead(bad, 0, 0, 8, buffer), IC_ERR_WRITE);
    // This call reports a bad handle as IC_ERR_FAIL, while the other five in the loop give
    // IC_ERR_WRITE. Callers that compare codes depend on the difference.
    EXPECT_EQ(IC_WriteProtection(bad, 0, 8, buffer), IC_ERR_FAIL);
    EXPECT_EQ(IC_Status(bad), IC_ERR_WRITE);
    EXPECT_EQ(IC_Down(bad), IC_ERR_WRITE);
  }
  // The fixture's own port is not involved, so bytes here would mean that a call fell back to
  // another port.
  EXPECT_TRUE(line.Written().empty());
}

}  // namespace
}  // namespace zelmar::test
