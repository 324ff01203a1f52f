// The POSIX serial layer on real pseudo-terminals: settings, exclusive access, handles that
// never reach other descriptors, end of file, and a full exchange through the link.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/link/link.h"
#include "src/link/serial_port.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

// A pseudo-terminal pair: the test holds the master (the reader's side).
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      if (name != nullptr) path_ = name;
    }
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Send(std::vector<std::uint8_t> bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads exactly n bytes the host wrote (blocking).
  std::vector<std::uint8_t> Receive(std::size_t n) const {
    std::vector<std::uint8_t> bytes(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(master_, bytes.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  int master_ = -1;
  std::string path_;
};

TEST(PosixPort, AppliesRawNineSixHundredEightNOne) {
  Pty pty;
  ASSERT_FALSE(pty.Path().empty());
  const ReaderHandle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);

  const int probe = ::open(pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);  // root passes TIOCEXCL; the settings are what we look at
  termios tio{};
  ASSERT_EQ(::tcgetattr(probe, &tio), 0);
  ::close(probe);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(PosixPort, SecondOpenFailsInThisProcessAndAnother) {
  Pty pty;
  const ReaderHandle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  EXPECT_EQ(IC_InitCommDevice(pty.Path().c_str()), -1);

  const pid_t child = ::fork();
  if (child == 0) _exit(IC_InitCommDevice(pty.Path().c_str()) == -1 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened it";

  EXPECT_EQ(IC_ExitComm(handle), 0);
  const ReaderHandle again = IC_InitCommDevice(pty.Path().c_str());
  EXPECT_NE(again, -1);
  EXPECT_EQ(IC_ExitComm(again), 0);
}

TEST(PosixPort, MissingAndNonSerialDevicesFail) {
  EXPECT_EQ(IC_InitCommDevice("/nonexistent/tty"), -1);
  EXPECT_EQ(IC_InitCommDevice("/dev/null"), -1);  // not a terminal
  EXPECT_EQ(IC_InitCommDevice(nullptr), -1);
}

TEST(PosixPort, HandlesNeverReachOtherDescriptors) {
  // A log file the process owns; its descriptor number must never act as a handle.
  char path[] = "/tmp/zelmar-handle-XXXXXX";
  const int log = ::mkstemp(path);
  ASSERT_GE(log, 0);
  ::unlink(path);
  for (const ReaderHandle bad : {log, 0, 1, 2, -1}) EXPECT_EQ(IC_ExitComm(bad), -1) << bad;
  EXPECT_NE(::fcntl(log, F_GETFD), -1);  // still open
  std::uint8_t frame[] = {0x03, 0x54, 0x7F};
  EXPECT_EQ(link::LinkSend(log, frame), link::kErrWrite);
  EXPECT_EQ(::lseek(log, 0, SEEK_END), 0);  // nothing written to it

  // A closed handle stays dead even when a new port gets the same descriptor.
  Pty first;
  Pty second;
  const ReaderHandle old = IC_InitCommDevice(first.Path().c_str());
  ASSERT_NE(old, -1);
  ASSERT_EQ(IC_ExitComm(old), 0);
  const ReaderHandle fresh = IC_InitCommDevice(second.Path().c_str());
  ASSERT_NE(fresh, -1);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(link::LinkSend(old, frame), link::kErrWrite);
  pollfd waiting{second.Master(), POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0);  // nothing reached the new port
  EXPECT_EQ(IC_ExitComm(fresh), 0);
  ::close(log);
}

TEST(PosixPort, ReadsWhatArrivesAndEmptyAfterTheTimeOut) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  pty.Send({0x42});
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  ASSERT_TRUE(serial::Read(handle, &byte, 1, done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, 0x42);
  // An empty read is not a failed one (a 1 ms time-out keeps the test quick).
  serial::SetTimeouts(handle, serial::Timeouts{0xFFFFFFFFu, 0, 1, 0, 5000});
  ASSERT_TRUE(serial::Read(handle, &byte, 1, done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(PosixPort, EndOfFileIsAFailedRead) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  pty.CloseMaster();  // the adapter is pulled out
  std::uint8_t out[256];
  const std::uint8_t frame[] = {0x03, 0x54, 0x7F};
  const link::Result result = link::LinkTransact(handle, frame, out);
  EXPECT_TRUE(result == link::kErrRead || result == link::kErrWrite) << result;
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(PosixPort, WorksOnDescriptorsAbove1023) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
  const rlimit saved = limit;
  limit.rlim_cur = 1200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  std::vector<int> fillers;
  for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100; fd = ::open("/dev/null", O_RDONLY)) {
    fillers.push_back(fd);
  }
  Pty pty;  // its descriptors land above 1023
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  for (const int fd : fillers) ::close(fd);
  ASSERT_NE(handle, -1);
  ASSERT_GT(pty.Master(), 1023);
  pty.Send({0x17});
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  ASSERT_TRUE(serial::Read(handle, &byte, 1, done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, 0x17);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(PosixPort, FullExchangeThroughTheLink) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  // A tiny reader on the master: go-ahead, acceptance, ready, one response, then the ACK.
  std::vector<std::uint8_t> seen;
  std::thread reader([&] {
    seen = pty.Receive(1);  // 0x55
    pty.Send({0x00});
    const auto frame = pty.Receive(4);
    seen.insert(seen.end(), frame.begin(), frame.end());
    pty.Send({0x00, 0xAA});
    const auto answer = pty.Receive(1);
    seen.insert(seen.end(), answer.begin(), answer.end());
    pty.Send({0x00, 0x01, 0x12, 0x13});
    const auto ack = pty.Receive(1);
    seen.insert(seen.end(), ack.begin(), ack.end());
  });
  const std::uint8_t frame[] = {0x03, 0x54, 0x7F};
  std::uint8_t out[256] = {};
  EXPECT_EQ(link::LinkTransact(handle, frame, out), 1);
  reader.join();
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x55, 0x03, 0x54, 0x7F, 0xD6, 0x00, 0x00}));
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

}  // namespace
}  // namespace zelmar
