// The serial layer on Linux and other POSIX systems: termios in place of the Win32 comm API.
// Handles are entries in a table of our own, never raw descriptors, so a stale handle cannot
// reach a descriptor that the process reuses for something else.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serial_port.h"

namespace zelmar::serial {
namespace {

std::int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const std::int64_t gLoadedNs = MonotonicNs();

struct Port {
  explicit Port(int descriptor) : fd(descriptor) {}
  ~Port() {
    if (fd >= 0) ::close(fd);
  }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  int fd;
  std::uint32_t readTimeoutMs = 5000;
  std::uint32_t writeTimeoutMs = 5000;
  // Bytes taken from the device and not yet handed out, the input queue a Win32 port keeps
  // in its driver: one read takes whatever has arrived, so a burst (a USB adapter's packet,
  // a whole response) costs one poll and one read instead of two per byte. Only the caller
  // of the handle touches it; calls on one handle never overlap.
  std::uint8_t queued[512];
  std::uint32_t queuedAt = 0;
  std::uint32_t queuedEnd = 0;
};

class PortTable {
 public:
  Handle Add(std::shared_ptr<Port> port) {
    std::lock_guard lock(mutex_);
    if (next_ <= 0) next_ = kFirstHandle;  // after 2^31 opens
    const Handle handle = next_++;
    ports_.emplace(handle, std::move(port));
    return handle;
  }
  std::shared_ptr<Port> Find(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(handle);
    return it == ports_.end() ? nullptr : it->second;
  }
  std::shared_ptr<Port> Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(handle);
    if (it == ports_.end()) return nullptr;
    auto port = std::move(it->second);
    ports_.erase(it);
    return port;
  }

 private:
  static constexpr Handle kFirstHandle = 0x5A000;
  std::mutex mutex_;
  Handle next_ = kFirstHandle;
  std::map<Handle, std::shared_ptr<Port>> ports_;
};

PortTable& Ports() {
  static PortTable table;
  return table;
}

// COMn and \\.\COMn name /dev/ttyS(n-1); anything else is taken as a device path.
std::string DevicePath(const char* name) {
  const char* rest = name;
  if (std::strncmp(rest, "\\\\.\\", 4) == 0) rest += 4;
  if (std::strncmp(rest, "COM", 3) == 0) {
    char* end = nullptr;
    const long number = std::strtol(rest + 3, &end, 10);
    if (end != rest + 3 && *end == '\0' && number >= 1 && number <= 256) {
      return "/dev/ttyS" + std::to_string(number - 1);
    }
  }
  return name;
}

int RemainingMs(std::int64_t deadlineNs) {
  const std::int64_t left = deadlineNs - MonotonicNs();
  if (left <= 0) return 0;
  return static_cast<int>((left + 999999) / 1000000);
}

// Waits for `events`; false on a failed poll, `ready` false when the time ran out.
bool WaitFor(int fd, short events, std::int64_t deadlineNs, bool& ready) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, RemainingMs(deadlineNs));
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

std::uint32_t SpeedValue(speed_t code) {
  switch (code) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}

static_assert(sizeof(termios) <= sizeof(LineSettings::native));

// USB serial adapters hold received bytes for their latency timer (often 16 ms) unless
// asked not to; the byte handshake pays it at every turn of the line. Drivers without the
// flag refuse the ioctl, which changes nothing.
void RequestLowLatency(int fd) {
  serial_struct info{};
  if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return;
  info.flags |= ASYNC_LOW_LATENCY;
  ::ioctl(fd, TIOCSSERIAL, &info);
}

}  // namespace

Handle Open(const char* deviceName) {
  if (deviceName == nullptr) return kInvalidHandle;
  const std::string path = DevicePath(deviceName);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidHandle;
  auto port = std::make_shared<Port>(fd);
  // Exclusive for this caller, as a Win32 port is: TIOCEXCL stops later opens by other
  // users, the lock stops this process and root.
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return kInvalidHandle;
  ::ioctl(fd, TIOCEXCL);
  RequestLowLatency(fd);
  return Ports().Add(std::move(port));
}

void SetupQueues(Handle, std::uint32_t, std::uint32_t) {
  // The tty driver's queues have a fixed size.
}

void Purge(Handle handle, unsigned flags) {
  const auto port = Ports().Find(handle);
  if (!port) return;
  const bool input = (flags & kPurgeRxClear) != 0;
  const bool output = (flags & kPurgeTxClear) != 0;
  if (input) port->queuedAt = port->queuedEnd = 0;
  if (input && output) {
    ::tcflush(port->fd, TCIOFLUSH);
  } else if (input) {
    ::tcflush(port->fd, TCIFLUSH);
  } else if (output) {
    ::tcflush(port->fd, TCOFLUSH);
  }
}

void SetTimeouts(Handle handle, const Timeouts& timeouts) {
  const auto port = Ports().Find(handle);
  if (!port) return;
  port->readTimeoutMs = timeouts.readPerCall;
  port->writeTimeoutMs = timeouts.writePerCall;
}

bool GetLineSettings(Handle handle, LineSettings& settings) {
  const auto port = Ports().Find(handle);
  if (!port) return false;
  termios tio{};
  if (::tcgetattr(port->fd, &tio) != 0) return false;
  std::memcpy(settings.native, &tio, sizeof tio);
  settings.baudRate = SpeedValue(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5: settings.byteSize = 5; break;
    case CS6: settings.byteSize = 6; break;
    case CS7: settings.byteSize = 7; break;
    default: settings.byteSize = 8; break;
  }
  settings.parity = (tio.c_cflag & PARENB) == 0 ? 0 : ((tio.c_cflag & PARODD) != 0 ? 1 : 2);
  settings.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 0;
  settings.binary = true;
  settings.outX = (tio.c_iflag & IXON) != 0;
  settings.inX = (tio.c_iflag & IXOFF) != 0;
  return true;
}

bool SetLineSettings(Handle handle, const LineSettings& settings) {
  const auto port = Ports().Find(handle);
  if (!port) return false;
  termios tio{};
  std::memcpy(&tio, settings.native, sizeof tio);
  const speed_t speed = SpeedCode(settings.baudRate);
  if (speed == B0) return false;
  // Binary mode: no echo, no line editing, no translation of bytes in either direction.
  const tcflag_t keptControl = tio.c_cflag & (CRTSCTS | HUPCL);
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= keptControl | CREAD | CLOCAL;
  switch (settings.byteSize) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  if (settings.parity != 0) tio.c_cflag |= PARENB | (settings.parity == 1 ? PARODD : 0);
  if (settings.stopBits != 0) tio.c_cflag |= CSTOPB;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (settings.outX) tio.c_iflag |= IXON;
  if (settings.inX) tio.c_iflag |= IXOFF;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
  return ::tcsetattr(port->fd, TCSANOW, &tio) == 0;
}

bool Read(Handle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const auto port = Ports().Find(handle);
  if (!port) return false;
  if (count == 0) return true;
  if (port->queuedAt == port->queuedEnd) {
    const std::int64_t deadline =
        MonotonicNs() + static_cast<std::int64_t>(port->readTimeoutMs) * 1000000;
    for (;;) {
      bool ready = false;
      if (!WaitFor(port->fd, POLLIN, deadline, ready)) return false;
      if (!ready) return true;  // the time-out ran out with nothing to read
      const ssize_t n = ::read(port->fd, port->queued, sizeof port->queued);
      if (n > 0) {
        port->queuedAt = 0;
        port->queuedEnd = static_cast<std::uint32_t>(n);
        break;
      }
      if (n == 0) return false;  // end of file: the device is gone
      if (errno != EAGAIN && errno != EINTR) return false;
    }
  }
  // As soon as bytes are there: never waits for the rest of `count`.
  done = std::min(count, port->queuedEnd - port->queuedAt);
  std::memcpy(buffer, port->queued + port->queuedAt, done);
  port->queuedAt += done;
  return true;
}

bool Write(Handle handle, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const auto port = Ports().Find(handle);
  if (!port) return false;
  const std::int64_t deadline =
      MonotonicNs() + static_cast<std::int64_t>(port->writeTimeoutMs) * 1000000;
  while (done < count) {
    const ssize_t n = ::write(port->fd, buffer + done, count - done);
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    bool ready = false;
    if (!WaitFor(port->fd, POLLOUT, deadline, ready)) return false;
    if (!ready) return true;  // time-out: fewer bytes written
  }
  return true;
}

bool Close(Handle handle) {
  auto port = Ports().Remove(handle);
  if (!port) return false;
  // A call still running on this handle keeps the descriptor until it returns.
  if (port.use_count() > 1) return true;
  const int fd = port->fd;
  port->fd = -1;
  return ::close(fd) == 0;
}

std::int32_t ClockMs() {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>((MonotonicNs() - gLoadedNs) / 1000000));
}

}  // namespace zelmar::serial
