// The Win32 serial layer and the link through Wine's serial ports. Run by
// scripts/wine-far-end.sh with COM5 and COM10 leading to tests/windows/line_responder.py on
// a pseudo-terminal. (Wine does not make a COM port exclusive, so a second open is not
// tested here; the Linux layer's tests cover it.)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/link/link.h"
#include "src/serial/ports.h"
#include "src/serial/win32_port.h"
#include "zelmar32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The Win32 handle behind a ReaderHandle; the library's handles are numbers of its own.
HANDLE Native(ReaderHandle handle) {
  const auto* port =
      dynamic_cast<const zelmar::serial::Win32Port*>(zelmar::serial::Find(handle).get());
  return port == nullptr ? INVALID_HANDLE_VALUE : port->Native();
}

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

// Only the fields the reader needs change: the XON and XOFF characters, set beforehand by
// another handle on the same port (Wine does not make ports exclusive), stay as they were.
TEST(WineSerial, OpenKeepsTheOtherLineSettings) {
  const HANDLE other =
      CreateFileA("COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DCB before{};
  before.DCBlength = sizeof before;
  ASSERT_NE(GetCommState(other, &before), 0);
  before.XonChar = 0x21;
  before.XoffChar = 0x23;
  ASSERT_NE(SetCommState(other, &before), 0);
  const ReaderHandle handle = IC_InitComm(4);
  ASSERT_NE(handle, -1);
  DCB after{};
  after.DCBlength = sizeof after;
  ASSERT_NE(GetCommState(Native(handle), &after), 0);
  EXPECT_EQ(after.XonChar, 0x21);
  EXPECT_EQ(after.XoffChar, 0x23);
  EXPECT_EQ(after.BaudRate, 9600u);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  CloseHandle(other);
}

TEST(WineSerial, ExitCommOfAHandleThatIsNotOpen) {
  const ReaderHandle handle = IC_InitComm(4);
  ASSERT_NE(handle, -1);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_EQ(IC_ExitComm(handle), -1);
  EXPECT_EQ(IC_ExitComm(-1), -1);
}

// By name: COMn and \\.\COMn for any n, and nothing that is not a COM port (a file that
// exists included). Handles are the library's numbers, never given out twice.
TEST(WineSerial, InitCommDeviceOpensComPortsByName) {
  ReaderHandle last = -1;
  for (const char* name : {"COM5", "\\\\.\\COM5", "\\\\.\\COM10", "COM10"}) {
    const ReaderHandle handle = IC_InitCommDevice(name);
    ASSERT_NE(handle, -1) << name;
    EXPECT_NE(handle, last) << name;
    EXPECT_NE(Native(handle), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(IC_ExitComm(handle), 0) << name;
    last = handle;
  }
  const std::string longName = "COM" + std::string(300, '1');
  for (const char* name : {"", "COM", "COM0", "COM5x", "C:\\windows\\win.ini", "NUL", "COM99",
                           longName.c_str(), "tcp://127.0.0.1:0"}) {
    EXPECT_EQ(IC_InitCommDevice(name), -1) << name;
  }
  EXPECT_EQ(IC_InitCommDevice(nullptr), -1);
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
