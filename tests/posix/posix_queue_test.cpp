// The POSIX layer's own input queue: a burst taken from the device in one read is handed out
// byte by byte, and a purge discards what the layer took as well as what the device holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/serial/ports.h"
#include "src/serial/posix_port.h"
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
    port_ = serial::Find(handle_);
    auto* device = dynamic_cast<serial::PosixPort*>(port_.get());
    ASSERT_NE(device, nullptr);
    device->SetReadLimitMs(1);  // empty reads in a millisecond keep the test quick
  }
  void TearDown() override {
    port_.reset();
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
    EXPECT_TRUE(port_->Read(&byte, 1, done));
    return done == 0 ? -1 : byte;
  }

  int master_ = -1;
  ReaderHandle handle_ = -1;
  std::shared_ptr<serial::Port> port_;
};

TEST_F(QueuedPort, HandsOutABurstInOrderThenReadsEmpty) {
  Send({0x10, 0x20, 0x30});
  EXPECT_EQ(ReadOne(), 0x10);
  EXPECT_EQ(ReadOne(), 0x20);
  EXPECT_EQ(ReadOne(), 0x30);
  EXPECT_EQ(ReadOne(), -1);
}

// The reader's bytes may carry a code (an echo of a new one, say): the layer's copy of them
// goes as each is handed out, and what is left goes on purge and on close.
TEST_F(QueuedPort, ReceivedBytesLeaveNoCopyBehind) {
  auto* device = dynamic_cast<serial::PosixPort*>(port_.get());
  ASSERT_NE(device, nullptr);
  const auto zeros = [&] {
    const std::vector<std::uint8_t> queue = device->ReceiveQueueForTests();
    return static_cast<std::size_t>(std::count(queue.begin(), queue.end(), 0));
  };
  const std::size_t kQueue = device->ReceiveQueueForTests().size();
  Send({0xC0, 0xDE, 0x12, 0x34});
  EXPECT_EQ(ReadOne(), 0xC0);
  EXPECT_EQ(zeros(), kQueue - 3);  // the three bytes not yet handed out
  port_->DiscardInput();
  EXPECT_EQ(zeros(), kQueue);

  Send({0xC0, 0xDE, 0x12, 0x34});
  EXPECT_EQ(ReadOne(), 0xC0);
  // What the handle's close does once no call holds the port.
  EXPECT_TRUE(port_->Close());
  EXPECT_EQ(zeros(), kQueue);
}

TEST_F(QueuedPort, PurgeDropsBytesAlreadyTakenFromTheDevice) {
  Send({0x10, 0x20, 0x30});
  EXPECT_EQ(ReadOne(), 0x10);  // the rest now waits in the layer, not in the device
  port_->DiscardInput();
  EXPECT_EQ(ReadOne(), -1);
  Send({0x40});
  EXPECT_EQ(ReadOne(), 0x40);
}

TEST_F(QueuedPort, WritingKeepsTheInput) {
  Send({0x10, 0x20});
  EXPECT_EQ(ReadOne(), 0x10);
  const std::uint8_t ack = 0x00;
  std::uint32_t written = 0;
  EXPECT_TRUE(port_->Write(&ack, 1, written));
  EXPECT_EQ(ReadOne(), 0x20);
}

// An announced run lets the layer sleep through the run's wire time instead of waking per
// byte, but never past a read's own limit, and a write or a discard ends the run. A run of
// 60000 bytes would hold its bytes for a minute, so any of these going wrong shows as a read
// that returns seconds late (the bounds are far above what a working layer takes).
TEST_F(QueuedPort, AnnouncedRunKeepsOrderTimeOutAndEnds) {
  const auto seconds = [](auto start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Send({0x10, 0x20});
  port_->ExpectRun(60000);
  EXPECT_EQ(ReadOne(), 0x10);
  EXPECT_EQ(ReadOne(), 0x20);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadOne(), -1);  // the run is cut short: the 1 ms limit still ends the read
  EXPECT_LT(seconds(start), 2.0);

  dynamic_cast<serial::PosixPort&>(*port_).SetReadLimitMs(5000);
  const std::pair<const char*, std::function<void()>> enders[] = {
      {"write",
       [&] {
         std::uint8_t byte = 0x55;
         std::uint32_t done = 0;
         EXPECT_TRUE(port_->Write(&byte, 1, done));
       }},
      {"discard", [&] { port_->DiscardInput(); }},
  };
  for (const auto& [name, end] : enders) {
    port_->ExpectRun(60000);
    end();
    // Out of the run, a read returns as soon as a byte comes, not at its 5 s limit.
    std::thread late([this] {
      ::usleep(20000);
      const std::uint8_t byte = 0x30;
      EXPECT_EQ(::write(master_, &byte, 1), 1);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadOne(), 0x30) << name;
    EXPECT_LT(seconds(start), 2.5) << name;
    late.join();
  }
}

// A far end quicker than the line's speed (a byte every 0.1 ms or less against the wire's
// 1.04) is not waited for: the reads end with the last byte, not at the end of a sleep (one
// step of the hold is 67 ms; the whole run's wire time 260 ms).
TEST_F(QueuedPort, AnnouncedRunFromAQuickerFarEndIsNotHeldBack) {
  dynamic_cast<serial::PosixPort&>(*port_).SetReadLimitMs(5000);
  constexpr int kRun = 250;
  // A busy machine can delay any one run; a hold delays every one. The quickest of five runs
  // tells them apart.
  double quickest = 1e9;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_->ExpectRun(kRun);
    std::chrono::steady_clock::time_point lastSent;
    std::thread sender([&] {
      for (int i = 0; i < kRun; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(::write(master_, &byte, 1), 1);
        ::usleep(20);
      }
      lastSent = std::chrono::steady_clock::now();
    });
    for (int i = 0; i < kRun; ++i) ASSERT_EQ(ReadOne(), i);
    const auto lastRead = std::chrono::steady_clock::now();
    sender.join();
    quickest = std::min(quickest, std::chrono::duration<double>(lastRead - lastSent).count());
  }
  EXPECT_LT(quickest, 0.030);
}

}  // namespace
}  // namespace zelmar
