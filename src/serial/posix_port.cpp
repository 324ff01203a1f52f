// The serial layer on POSIX systems: termios. The Linux-only pieces (the ttyS names of
// COMn, low latency) sit behind __linux__.
#include "src/serial/posix_port.h"

#include "src/clear_secret.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include "src/serial/ports.h"

namespace zelmar::serial {
namespace {

// Waits for `events`; false on a failed poll, `ready` false when the time ran out.
bool WaitFor(int fd, short events, const Deadline& deadline, bool& ready) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, deadline.RemainingMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      ready = false;
      return true;
    }
    if ((entry.revents & POLLNVAL) != 0) return false;
    ready = true;
    return true;
  }
}

speed_t SpeedCode(std::uint32_t baud) {
  switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

// COMn and \\.\COMn name /dev/ttyS(n-1) on Linux; anything else is a device path.
std::string DevicePath(const char* name) {
#if defined(__linux__)
  const char* rest = name;
  if (std::strncmp(rest, "\\\\.\\", 4) == 0) rest += 4;
  if (std::strncmp(rest, "COM", 3) == 0) {
    char* end = nullptr;
    const long number = std::strtol(rest + 3, &end, 10);
    if (end != rest + 3 && *end == '\0' && number >= 1 && number <= 256) {
      return "/dev/ttyS" + std::to_string(number - 1);
    }
  }
#endif
  return name;
}

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

PosixPort::~PosixPort() {
  if (fd_ >= 0) Close();
}

bool PosixPort::TakeExclusive() {
  // Exclusive for this caller, as a Win32 port is: TIOCEXCL stops later opens by other
  // users, the lock stops this process and root.
  if (!::isatty(fd_) || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
  exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
#if defined(__linux__)
  // USB serial adapters hold received bytes for their latency timer (often 16 ms) unless
  // asked not to; the byte handshake pays it at every turn of the line. Drivers without the
  // flag refuse the ioctl, which changes nothing.
  serial_struct info{};
  if (::ioctl(fd_, TIOCGSERIAL, &info) == 0 && (info.flags & ASYNC_LOW_LATENCY) == 0) {
    savedFlags_ = info.flags;
    info.flags |= ASYNC_LOW_LATENCY;
    restoreFlags_ = ::ioctl(fd_, TIOCSSERIAL, &info) == 0;
  }
#endif
  return true;
}

void PosixPort::RestoreDeviceFlags() {
#if defined(__linux__)
  if (!restoreFlags_) return;
  restoreFlags_ = false;
  serial_struct info{};
  if (::ioctl(fd_, TIOCGSERIAL, &info) != 0) return;
  info.flags = (info.flags & ~ASYNC_LOW_LATENCY) | (savedFlags_ & ASYNC_LOW_LATENCY);
  ::ioctl(fd_, TIOCSSERIAL, &info);
#endif
}

// TIOCEXCL belongs to the terminal, not to the descriptor: left set, it outlives the close
// wherever the terminal lives on (a pseudo-terminal whose master stays open), and then only
// root could open the port again.
void PosixPort::GiveBackExclusive() {
  if (!exclusive_) return;
  exclusive_ = false;
  ::ioctl(fd_, TIOCNXCL);
}

void PosixPort::ForgetQueued() {
  ClearSecret(queued_, sizeof queued_);
  queuedAt_ = queuedEnd_ = 0;
  runLeft_ = 0;  // a purge, a close or a new line ends a run
}

std::vector<std::uint8_t> PosixPort::ReceiveQueueForTests() const {
  const std::lock_guard lock(mutex_);
  return std::vector<std::uint8_t>(std::begin(queued_), std::end(queued_));
}

bool PosixPort::Prepare(const LineSettings& line) {
  const std::lock_guard lock(mutex_);
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return false;
  const speed_t speed = SpeedCode(line.baudRate);
  if (speed == B0) return false;
  // Binary mode: no echo, no line editing, no translation of bytes in either direction.
  // The hardware handshake and hang-up settings stay as the port had them.
  const tcflag_t keptControl = tio.c_cflag & (CRTSCTS | HUPCL);
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= keptControl | CREAD | CLOCAL;
  switch (line.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  if (line.parity) tio.c_cflag |= PARENB;
  if (line.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (line.xonXoff) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  readLimitMs_ = line.readLimitMs;
  writeLimitMs_ = line.writeLimitMs;
  ForgetQueued();
  // A start bit, the data bits, the parity bit and the stop bits.
  const std::int64_t bits = 1 + line.dataBits + (line.parity ? 1 : 0) + line.stopBits;
  byteNs_ = bits * 1000000000 / line.baudRate;
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

bool PosixPort::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  return ReadWithin(buffer, count, done, std::numeric_limits<std::uint32_t>::max());
}

bool PosixPort::ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                           std::uint32_t limitMs) {
  const std::lock_guard lock(mutex_);
  done = 0;
  if (fd_ < 0) return false;
  if (count == 0) return true;
  if (queuedAt_ == queuedEnd_) {
    const Deadline deadline = Deadline::After(std::min(limitMs, readLimitMs_));
    HoldForRun(deadline);
    for (;;) {
      bool ready = false;
      if (!WaitFor(fd_, POLLIN, deadline, ready)) return false;
      if (!ready) return true;  // the time ran out with nothing to read
      const ssize_t n = ::read(fd_, queued_, sizeof queued_);
      if (n > 0) {
        queuedAt_ = 0;
        queuedEnd_ = static_cast<std::uint32_t>(n);
        break;
      }
      if (n == 0) return false;  // end of file: the device is gone
      if (errno != EAGAIN && errno != EINTR) return false;
    }
  }
  // As soon as bytes are there: never waits for the rest of `count`.
  done = std::min(count, queuedEnd_ - queuedAt_);
  std::memcpy(buffer, queued_ + queuedAt_, done);
  ClearSecret(queued_ + queuedAt_, done);
  queuedAt_ += done;
  runLeft_ -= std::min(runLeft_, done);
  return true;
}

void PosixPort::ExpectRun(std::uint32_t count) {
  const std::lock_guard lock(mutex_);
  runLeft_ = count;
  runSteps_ = 0;
  runPaced_ = true;
}

// Inside an announced run with nothing queued, the rest of the run cannot be here before the
// wire has carried all but its last byte. So sleep, and the poll after it takes what came in
// one go; the last three bytes come as they come (a margin for a late wake-up). Waiting in
// poll instead would cost a wake-up per byte, whatever VMIN says: the tty wakes its waiting
// reader for every byte it receives. The sleeps go in steps, the first of two bytes' time:
// a far end quicker than the line's speed (a pseudo-terminal) shows by more bytes than the
// wire could have carried, and is then not waited for again in this run.
void PosixPort::HoldForRun(const Deadline& deadline) {
  if (runLeft_ < 4 || byteNs_ == 0 || !runPaced_) return;
  const std::uint32_t stepBytes = std::min<std::uint32_t>(runLeft_ - 3, runSteps_++ == 0 ? 2 : 64);
  const std::int64_t now = MonotonicNs();
  const std::int64_t wake =
      now +
      std::min<std::int64_t>(stepBytes * byteNs_, std::int64_t{deadline.RemainingMs()} * 1000000);
  const timespec at{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting > static_cast<int>(stepBytes) + 1) {
    runPaced_ = false;
  }
}

bool PosixPort::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  const std::lock_guard lock(mutex_);
  done = 0;
  if (fd_ < 0) return false;
  runLeft_ = 0;
  const Deadline deadline = Deadline::After(writeLimitMs_);
  while (done < count) {
    const ssize_t n = ::write(fd_, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    bool ready = false;
    if (!WaitFor(fd_, POLLOUT, deadline, ready)) return false;
    if (!ready) return true;  // time-out: fewer bytes written
  }
  return true;
}

void PosixPort::DiscardInput() {
  const std::lock_guard lock(mutex_);
  ForgetQueued();
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

bool PosixPort::Close() {
  const std::lock_guard lock(mutex_);
  ForgetQueued();
  if (fd_ < 0) return false;
  RestoreDeviceFlags();
  GiveBackExclusive();
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

std::int32_t PosixPort::NowMs() { return SystemClockMs(); }

bool StayLoadedForGood() {
  static const char kInThisObject = 0;
  Dl_info info{};
  if (::dladdr(&kInThisObject, &info) == 0 || info.dli_fname == nullptr) return false;
  // One more reference, never closed, and marked never to be unloaded.
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

Opened OpenDevicePort(const char* name) {
  Opened opened;
  opened.claimed = true;
  const std::string path = DevicePath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return opened;
  auto port = std::make_unique<PosixPort>(fd);
  if (!port->TakeExclusive()) return opened;  // the port's destructor closes the descriptor
  opened.port = std::move(port);
  return opened;
}

}  // namespace zelmar::serial
