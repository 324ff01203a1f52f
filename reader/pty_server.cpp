/*
 * Opens a pseudo-terminal and runs the loop that carries bytes between it and the reader. Host
 * bytes go to the reader together with their arrival time, and the reader queues its answers with
 * the time each is due. The loop writes the bytes whose time has come, then waits for host input
 * or the next due byte. Open must succeed before Serve, which returns when the stop flag is set or
 * waiting fails.
 */
#include "reader/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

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
  struct Timed {
    std::uint8_t byte;
    std::uint64_t atUs;
  };
  std::deque<Timed> queue;
  void Send(std::uint8_t byte, std::uint64_t atUs) override {
    // Serve looks only at the front of the queue, so times must not go backwards: a byte for 4000
    // behind one for 5000 is moved to 5000.
    if (!queue.empty() && atUs < queue.back().atUs) atUs = queue.back().atUs;
    queue.push_back({byte, atUs});
  }
};

PtyServer::~PtyServer() {
  if (master_ >= 0) ::close(master_);
}

std::uint64_t PtyServer::NowUs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - gStart)
                                        .count());
}

bool PtyServer::Open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The client side cannot be opened until access is granted and the lock is off, in this order.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = ::ptsname(master_);
  if (name == nullptr) {
    error = "no name for the pseudo-terminal";
    return false;
  }
  path_ = name;
  // Raw from the start, so a client that sets nothing still gets every byte unchanged.
  MakeRaw(master_);
  // Opened only to set its modes, then closed again.
  const int slave = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    MakeRaw(slave);
    ::close(slave);
  }
  // A full terminal then gives EAGAIN instead of blocking, and Serve keeps the byte for another
  // round.
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  return true;
}

void PtyServer::Serve(Reader& reader, const volatile std::sig_atomic_t& stop,
                      const std::function<void()>& onIdle) {
  Output out;
  std::uint8_t buffer[4096];
  while (stop == 0) {
    std::uint64_t now = NowUs();
    while (!out.queue.empty() && out.queue.front().atUs <= now) {
      const std::uint8_t byte = out.queue.front().byte;
      const ssize_t n = ::write(master_, &byte, 1);
      if (n == 1 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        out.queue.pop_front();  // written, or no one there to take it
      } else {
        break;
      }
    }
    // At most 50 ms, so the stop flag and the idle callback get their turn on a quiet line.
    std::uint64_t waitUs = 50000;
    if (!out.queue.empty()) {
      now = NowUs();
      const std::uint64_t due = out.queue.front().atUs;
      if (due > now && due - now <= kSpinUs) {
        while (NowUs() < due) {
        }
        continue;
      }
      // Wakes 200 us early and leaves the rest to the spin above: a byte due in 1000 us gives a
      // wait of 800. An overdue byte gives no wait.
      waitUs = due > now ? std::min<std::uint64_t>(due - now - kSpinUs, 50000) : 0;
    }
    pollfd entry{master_, POLLIN, 0};
    timespec wait{static_cast<time_t>(waitUs / 1000000), static_cast<long>(waitUs % 1000000) * 1000};
    const int ready = ::ppoll(&entry, 1, &wait, nullptr);
    if (ready < 0) {
      // A signal ends the wait, and going back to the top checks the stop flag at once.
      if (errno == EINTR) continue;
      break;
    }
    if (ready > 0 && (entry.revents & POLLIN) != 0) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        reader.OnHostBytes(buffer, static_cast<std::size_t>(n), NowUs(), out);
        // Goes straight back to send what the reader has just queued, so the idle callback runs
        // only in rounds without host bytes.
        continue;
      }
    }
    if (ready > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) {
      // No client has the terminal open: wait for the next one without spinning.
      ::usleep(static_cast<useconds_t>(waitUs < 10000 ? waitUs : 10000));
    }
    if (onIdle) onIdle();
  }
}

}  // namespace zelmar::reader
