#include "reader/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "reader/adapter_latency.h"

namespace zelmar::reader {
namespace {

// Zero point of NowUs. The steady clock keeps due times right when the system time is changed.
const auto gStart = std::chrono::steady_clock::now();

// A sleep ends tens of microseconds late, and a paced line would pay that at every turn: the
// last stretch before a byte is due is spun instead.
constexpr std::uint64_t kSpinUs = 200;

void MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // The speed is only nominal, as a pseudo-terminal does not slow down to it; pacing comes from
  // the queued times.
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

struct PtyServer::Output final : sim::LineOutput {
  explicit Output(std::uint64_t latencyUs) : adapter(latencyUs) {}

  struct Timed {
    std::uint8_t byte;
    std::uint64_t atUs;       // in on the wire
    std::uint64_t releaseUs;  // handed to the host
  };
  std::deque<Timed> queue;
  AdapterLatency adapter;

  void Send(std::uint8_t byte, std::uint64_t atUs) override {
    if (!queue.empty() && atUs < queue.back().atUs) atUs = queue.back().atUs;
    bool packetFull = false;
    const std::uint64_t release = adapter.Release(atUs, packetFull);
    queue.push_back({byte, atUs, release});
    if (packetFull) {
      const std::size_t packet = std::min(queue.size(), AdapterLatency::kPacketBytes);
      for (std::size_t i = 0; i < packet; ++i) queue[queue.size() - 1 - i].releaseUs = release;
    }
  }
};

PtyServer::~PtyServer() {
  if (closes_ >= 0) ::close(closes_);
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::uint64_t PtyServer::NowUs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - gStart)
                                        .count());
}

bool PtyServer::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // ptsname_r: ptsname's buffer is shared by every thread of the process.
  char name[64];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    error = "no name for the pseudo-terminal";
    return false;
  }
  path_ = name;
  // Raw from the start, so a client that sets nothing still gets every byte unchanged.
  MakeRaw(master_);
  // Held for the server's life, before any client can make the terminal exclusive: through it
  // the server can give back the exclusive mode that a client which died holding the
  // terminal left behind (below).
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) {
    error = "cannot open " + path_ + ": " + std::strerror(errno);
    return false;
  }
  MakeRaw(slave_);
  // Every close of the terminal, a dying client's included, wakes the server.
  closes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (closes_ >= 0 && ::inotify_add_watch(closes_, path_.c_str(), IN_CLOSE) < 0) {
    ::close(closes_);
    closes_ = -1;
  }
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  return true;
}

// A client makes the terminal exclusive while it holds the port, and gives the mode back when
// it closes; one that dies first leaves it set, and then only root could open the terminal
// again. The client's lock on the terminal goes with its process: exclusive with no lock held
// means nobody holds the port, so the mode is cleared. A client that holds the lock is left
// alone.
bool PtyServer::GiveBackAbandonedExclusive() {
  int exclusive = 0;
  if (::ioctl(slave_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return false;
  if (::flock(slave_, LOCK_EX | LOCK_NB) != 0) return false;
  ::ioctl(slave_, TIOCNXCL);
  ::flock(slave_, LOCK_UN);
  return true;
}

void PtyServer::OnCloses(std::uint64_t nowUs) {
  alignas(inotify_event) char events[4096];
  bool closed = false;
  while (::read(closes_, events, sizeof events) > 0) closed = true;
  // A dying process's descriptor is reported closed a moment before its lock is dropped:
  // look again for a short while.
  if (closed) lookUntilUs_ = nowUs + kLookAfterCloseUs;
}

void PtyServer::Serve(Reader& reader, const volatile std::sig_atomic_t& stop,
                      const std::function<void()>& onIdle) {
  Output out(adapterLatencyUs_);
  std::uint8_t buffer[4096];
  while (stop == 0) {
    std::uint64_t now = NowUs();
    // Everything due goes in one write, as an adapter's packet arrives.
    std::size_t due = 0;
    std::uint8_t burst[256];
    while (due < out.queue.size() && due < sizeof burst && out.queue[due].releaseUs <= now) {
      burst[due] = out.queue[due].byte;
      ++due;
    }
    if (due > 0) {
      const ssize_t n = ::write(master_, burst, due);
      if (n > 0) {
        out.queue.erase(out.queue.begin(), out.queue.begin() + n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        out.queue.erase(out.queue.begin(), out.queue.begin() + static_cast<std::ptrdiff_t>(due));
      }
    }
    std::uint64_t waitUs = 50000;
    if (!out.queue.empty()) {
      now = NowUs();
      const std::uint64_t next = out.queue.front().releaseUs;
      if (next > now && next - now <= kSpinUs) {
        while (NowUs() < next) {
        }
        continue;
      }
      waitUs = next > now ? std::min<std::uint64_t>(next - now - kSpinUs, 50000) : 0;
    }
    if (lookUntilUs_ != 0) {
      if (GiveBackAbandonedExclusive() || NowUs() >= lookUntilUs_) {
        lookUntilUs_ = 0;
      } else {
        waitUs = std::min<std::uint64_t>(waitUs, kLookEveryUs);
      }
    }
    pollfd entries[2] = {{master_, POLLIN, 0}, {closes_, POLLIN, 0}};
    pollfd& entry = entries[0];
    timespec wait{static_cast<time_t>(waitUs / 1000000),
                  static_cast<long>(waitUs % 1000000) * 1000};
    const int ready = ::ppoll(entries, closes_ >= 0 ? 2 : 1, &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (closes_ >= 0 && (entries[1].revents & POLLIN) != 0) OnCloses(NowUs());
    if (ready > 0 && (entry.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        reader.OnHostBytes(buffer, static_cast<std::size_t>(n), NowUs(), out);
        continue;
      }
    }
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) {
      // The master hangs up only when no one holds the terminal, the server included: not
      // while it serves, but wait without spinning all the same.
      ::usleep(static_cast<useconds_t>(waitUs < 10000 ? waitUs : 10000));
    }
    if (onIdle) onIdle();
  }
}

}  // namespace zelmar::reader
