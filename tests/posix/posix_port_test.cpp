// The POSIX serial layer on real pseudo-terminals: settings, exclusive access, handles that
// never reach other descriptors, the read path against a far end that floods, hangs up or
// is interrupted by a signal, and a full exchange through the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "src/link/link.h"
#include "src/serial/ports.h"
#include "src/serial/posix_port.h"
#include "tests/support/terminal.h"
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
  // The settings outlive the close, which lets an ordinary user look at them too.
  EXPECT_EQ(IC_ExitComm(handle), 0);

  const int probe = ::open(pty.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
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

using test::IsExclusive;

// The exclusive mode lives in the terminal and outlives a close; a pseudo-terminal whose
// master stays open (the software reader) would refuse every later open by an ordinary user.
TEST(PosixPort, ExclusiveWhileOpenAndGivenBackOnEveryClose) {
  Pty pty;
  const ReaderHandle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  EXPECT_TRUE(IsExclusive(pty.Path()));
  // A refused second open leaves the holder's exclusive mode alone.
  EXPECT_EQ(IC_InitCommDevice(pty.Path().c_str()), -1);
  EXPECT_TRUE(IsExclusive(pty.Path()));
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_FALSE(IsExclusive(pty.Path())) << "IC_ExitComm left the terminal exclusive";

  {  // a port dropped without its Close, as after a failed open's later step
    serial::Opened opened = serial::OpenDevicePort(pty.Path().c_str());
    ASSERT_TRUE(opened.port);
    EXPECT_TRUE(IsExclusive(pty.Path()));
  }
  EXPECT_FALSE(IsExclusive(pty.Path())) << "a dropped port left the terminal exclusive";

  for (int round = 0; round < 3; ++round) {  // one open after another
    const ReaderHandle again = IC_InitCommDevice(pty.Path().c_str());
    ASSERT_NE(again, -1) << "round " << round;
    EXPECT_EQ(IC_ExitComm(again), 0);
  }
  EXPECT_FALSE(IsExclusive(pty.Path()));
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
  EXPECT_EQ(link::LinkSend(log, frame), IC_ERR_WRITE);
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
  EXPECT_EQ(link::LinkSend(old, frame), IC_ERR_WRITE);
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
  const auto port = serial::Find(handle);
  ASSERT_TRUE(port->Read(&byte, 1, done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, 0x42);
  // An empty read is not a failed one (a 1 ms time-out keeps the test quick).
  auto* device = dynamic_cast<serial::PosixPort*>(port.get());
  ASSERT_NE(device, nullptr);
  device->SetReadLimitMs(1);
  ASSERT_TRUE(port->Read(&byte, 1, done));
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
  const zelmar::Result result = link::LinkTransact(handle, frame, out);
  EXPECT_TRUE(result == IC_ERR_READ || result == IC_ERR_WRITE) << result;
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(PosixPort, AFloodLargerThanTheQueueComesOutWholeInOrder) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  const std::shared_ptr<serial::Port> port = serial::Find(handle);
  std::vector<std::uint8_t> sent(1500);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  pty.Send(sent);
  // Reads of odd sizes: some take less than the queue holds, some more than is left.
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[700];
  for (std::uint32_t ask = 1; got.size() < sent.size(); ask = (ask * 37 + 11) % 700 + 1) {
    std::uint32_t done = 0;
    ASSERT_TRUE(port->Read(buffer, ask, done));
    ASSERT_GT(done, 0u) << "empty after " << got.size() << " bytes";
    ASSERT_LE(done, ask);
    got.insert(got.end(), buffer, buffer + done);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

TEST(PosixPort, BytesTakenBeforeAHangUpComeOutThenReadsFail) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  const std::shared_ptr<serial::Port> port = serial::Find(handle);
  pty.Send({0x11, 0x22, 0x33});
  ::usleep(20000);  // all three on the slave side, so the first read takes them all
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  ASSERT_TRUE(port->Read(&byte, 1, done));
  EXPECT_EQ(byte, 0x11);
  auto* device = dynamic_cast<serial::PosixPort*>(port.get());
  ASSERT_NE(device, nullptr);
  const std::vector<std::uint8_t> queue = device->ReceiveQueueForTests();
  ASSERT_EQ(queue[1], 0x22);
  ASSERT_EQ(queue[2], 0x33);
  pty.CloseMaster();  // the far end hangs up with two bytes still in the layer's queue
  for (const std::uint8_t want : {0x22, 0x33}) {
    ASSERT_TRUE(port->Read(&byte, 1, done));
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(byte, want);
  }
  EXPECT_FALSE(port->Read(&byte, 1, done));  // neither empty nor a hang
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

// The far end's byte comes from a signal handler that interrupts the read's wait: the wait
// goes on (EINTR is no failure) and finds the byte.
int gSignalMaster = -1;
extern "C" void SendFromSignal(int) {
  const std::uint8_t byte = 0x5A;
  (void)!::write(gSignalMaster, &byte, 1);
}

TEST(PosixPort, ASignalDuringTheWaitNeitherFailsNorEndsTheRead) {
  Pty pty;
  const serial::Handle handle = IC_InitCommDevice(pty.Path().c_str());
  ASSERT_NE(handle, -1);
  const std::shared_ptr<serial::Port> port = serial::Find(handle);
  gSignalMaster = pty.Master();
  struct sigaction action {
  }, saved{};
  action.sa_handler = SendFromSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
  ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 20000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  EXPECT_TRUE(port->Read(&byte, 1, done));  // the port's 5 s time-out is far off
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(byte, 0x5A);
  ::sigaction(SIGALRM, &saved, nullptr);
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
  for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0 && fd < 1100;
       fd = ::open("/dev/null", O_RDONLY)) {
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
  ASSERT_TRUE(serial::Find(handle)->Read(&byte, 1, done));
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
