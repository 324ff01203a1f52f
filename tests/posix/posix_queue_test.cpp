// The POSIX layer's own input queue: a burst taken from the device in one read is handed out
// byte by byte, and a purge discards what the layer took as well as what the device holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "src/link/serial_port.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

class QueuedPort : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    handle_ = IC_InitCommDevice(::ptsname(master_));
    ASSERT_NE(handle_, -1);
    // Empty reads in a millisecond keep the test quick.
    serial::SetTimeouts(handle_, serial::Timeouts{0xFFFFFFFFu, 0, 1, 0, 5000});
  }
  void TearDown() override {
    if (handle_ != -1) IC_ExitComm(handle_);
    if (master_ >= 0) ::close(master_);
  }
  void Send(const std::vector<std::uint8_t>& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::usleep(20000);  // all of it on the slave side before the first read
  }
  // One byte per call, as the link reads; -1 when the read came back empty.
  int ReadOne() const {
    std::uint8_t byte = 0;
    std::uint32_t done = 0;
    EXPECT_TRUE(serial::Read(handle_, &byte, 1, done));
    return done == 0 ? -1 : byte;
  }

  int master_ = -1;
  ReaderHandle handle_ = -1;
};

TEST_F(QueuedPort, HandsOutABurstInOrderThenReadsEmpty) {
  Send({0x10, 0x20, 0x30});
  EXPECT_EQ(ReadOne(), 0x10);
  EXPECT_EQ(ReadOne(), 0x20);
  EXPECT_EQ(ReadOne(), 0x30);
  EXPECT_EQ(ReadOne(), -1);
}

TEST_F(QueuedPort, PurgeDropsBytesAlreadyTakenFromTheDevice) {
  Send({0x10, 0x20, 0x30});
  EXPECT_EQ(ReadOne(), 0x10);  // the rest now waits in the layer, not in the device
  serial::Purge(handle_, serial::kPurgeRxAbort | serial::kPurgeRxClear);
  EXPECT_EQ(ReadOne(), -1);
  Send({0x40});
  EXPECT_EQ(ReadOne(), 0x40);
}

TEST_F(QueuedPort, OutputPurgeKeepsTheInput) {
  Send({0x10, 0x20});
  EXPECT_EQ(ReadOne(), 0x10);
  serial::Purge(handle_, serial::kPurgeTxAbort | serial::kPurgeTxClear);
  EXPECT_EQ(ReadOne(), 0x20);
}

}  // namespace
}  // namespace zelmar
