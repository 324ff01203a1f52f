// The exported boundary: add_s, and opening and closing ports by number.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

TEST(AddS, AddsOneInSixteenBits) {
  const struct {
    int in;
    short out;
  } cases[] = {{5, 6}, {32767, -32768}, {65535, 0}, {-1, 0}, {0x12345, 0x2346}, {-32768, -32767}};
  for (const auto& c : cases) EXPECT_EQ(add_s(c.in), c.out) << c.in;
}

// Written as literal numbers because callers may compare raw values; a changed constant in the
// header fails here.
TEST(ResultCodes, AreTheNegatedByteValues) {
  EXPECT_EQ(IC_ERR_FAIL, -0x01);
  EXPECT_EQ(IC_ERR_READ, -0x80);
  EXPECT_EQ(IC_ERR_WRITE, -0x81);
  EXPECT_EQ(IC_ERR_LENGTH, -0x82);
  EXPECT_EQ(IC_ERR_TIMEOUT, -0x84);
  EXPECT_EQ(IC_ERR_PARAM, -0x87);
}

TEST(InitComm, OpensTheDeviceNamedByThePortNumber) {
  const struct {
    int port;
    const char* name;
  } cases[] = {
      {0, "COM1"},  {8, "COM9"},  {9, "\\\\.\\COM10"}, {19, "\\\\.\\COM20"},
      {20, "COM1"}, {-1, "COM1"}, {65537, "COM2"},     {0x10000 + 12, "\\\\.\\COM13"},
  };
  for (const auto& c : cases) {
    sim::SimLine line(c.name);
    const ReaderHandle handle = IC_InitComm(c.port);
    ASSERT_NE(handle, -1) << c.port;
    EXPECT_TRUE(line.IsOpen()) << c.port << " should open " << c.name;
    EXPECT_EQ(IC_ExitComm(handle), 0);
  }
}

TEST(InitComm, AsksForTheReaderLine) {
  sim::SimLine line("COM3");
  const ReaderHandle handle = IC_InitComm(2);
  ASSERT_NE(handle, -1);
  const serial::LineSettings& asked = line.prepared;
  EXPECT_EQ(asked.baudRate, 9600u);
  EXPECT_EQ(asked.dataBits, 8);
  EXPECT_FALSE(asked.parity);
  EXPECT_EQ(asked.stopBits, 1);
  EXPECT_FALSE(asked.xonXoff);
  EXPECT_EQ(asked.queueBytes, 1024u);
  EXPECT_EQ(asked.readLimitMs, 5000u);
  EXPECT_EQ(asked.writeLimitMs, 5000u);
  EXPECT_EQ(line.Purges(), 1);
  EXPECT_EQ(line.LastPurge(), sim::SimLine::Purge::kBothWays);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(InitComm, FailsForMissingBusyOrUnconfigurablePorts) {
  EXPECT_EQ(IC_InitComm(5), -1);  // no such device

  // Port 6 is COM7. The failed second open must leave the first handle usable, which its normal
  // close shows.
  sim::SimLine busy("COM7");
  const ReaderHandle first = IC_InitComm(6);
  ASSERT_NE(first, -1);
  EXPECT_EQ(IC_InitComm(6), -1);
  EXPECT_EQ(IC_ExitComm(first), 0);

  // The device opens but refuses its settings. The caller gets no handle to close, so the library
  // has to close it itself.
  sim::SimLine stubborn("COM8");
  stubborn.lineSettingsFail = true;
  EXPECT_EQ(IC_InitComm(7), -1);
  EXPECT_FALSE(stubborn.IsOpen());  // closed again
}

TEST(ExitComm, ClosesOnceAndRefusesHandlesThatAreNotOpen) {
  sim::SimLine line("COM4");
  const ReaderHandle handle = IC_InitComm(3);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_FALSE(line.IsOpen());
  for (const ReaderHandle bad : {handle, -1, 0, 12345}) EXPECT_EQ(IC_ExitComm(bad), -1) << bad;
  // The port can be opened again once closed, under a new number: the old one stays stale.
  const ReaderHandle again = IC_InitComm(3);
  EXPECT_NE(again, -1);
  EXPECT_NE(again, handle);
  EXPECT_EQ(IC_Status(handle), IC_ERR_WRITE);  // reaches nothing
  EXPECT_EQ(line.Written(), std::vector<std::uint8_t>{});
  EXPECT_EQ(IC_ExitComm(again), 0);
}

}  // namespace
}  // namespace zelmar
