// The Win32 serial layer and the link through Wine's serial ports. Run by
// scripts/wine-far-end.sh with COM5 and COM10 leading to tests/windows/line_responder.py on
// a pseudo-terminal. (Wine does not make a COM port exclusive, so a second open is not
// tested here; the Linux layer's tests cover it.)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "src/link/link.h"
#include "zelmar32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

HANDLE Native(ReaderHandle handle) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)); }

TEST(WineSerial, PortNumbersOpenTheirComNames) {
  struct Case {
    int port;
    const char* name;
  };
  // 4 is COM5, 9 is \\.\COM10; only the low 16 bits of the slot count.
  for (const Case c : {Case{4, "COM5"}, Case{9, "\\\\.\\COM10"}, Case{0x10004, "COM5"}}) {
    const ReaderHandle handle = IC_InitComm(c.port);
    ASSERT_NE(handle, -1) << "port " << c.port << " (" << c.name << ")";
    EXPECT_EQ(IC_ExitComm(handle), 0) << c.name;
  }
}

TEST(WineSerial, OpenSetsLineAndTimeouts) {
  const ReaderHandle handle = IC_InitComm(4);
  ASSERT_NE(handle, -1);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_NE(GetCommState(Native(handle), &dcb), 0);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  COMMTIMEOUTS timeouts{};
  ASSERT_NE(GetCommTimeouts(Native(handle), &timeouts), 0);
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 5000u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 5000u);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(WineSerial, ExitCommOfAHandleThatIsNotOpen) {
  const ReaderHandle handle = IC_InitComm(4);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_EQ(IC_ExitComm(handle), -1);
  EXPECT_EQ(IC_ExitComm(-1), -1);
}

// The responder answers each frame with the frame as it arrived and the number of ACKs it
// has seen; opcode 'N' gets one response with a wrong checksum first. So the data show the
// line is raw both ways (CR, LF, XON, XOFF, ^C, DEL pass unchanged), and the count shows
// that every exchange's closing ACK reached the far end, NAK path included.
TEST(WineSerial, LinkTransactThroughWine) {
  const ReaderHandle handle = IC_InitComm(4);
  ASSERT_NE(handle, -1);
  const Bytes frames[] = {
      {0x0A, 'E', 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00},
      {0x05, 'N', 0xAA, 0x55, 0x01},
      {0x02, 'E'},
  };
  int acks = -1;
  for (const Bytes& frame : frames) {
    std::uint8_t out[zelmar::link::kMaxData] = {};
    const int result = zelmar::link::LinkTransact(handle, frame.data(), out);
    ASSERT_EQ(result, static_cast<int>(frame.size()) + 1) << "opcode " << frame[1];
    EXPECT_EQ(Bytes(out, out + frame.size()), frame);
    if (acks >= 0) {
      EXPECT_EQ(static_cast<int>(out[frame.size()]), acks + 1) << "an ACK did not reach the reader";
    }
    acks = out[frame.size()];
  }
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

}  // namespace
