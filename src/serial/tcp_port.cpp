// A reader's serial line served over TCP by a serial server (ser2net's raw mode, say):
// `tcp://host:port`. The bytes pass unchanged and keep the line's time limits; the name
// lookup and the connect together take at most the read limit. On Windows, Winsock is loaded when
// the first such port is opened, so that the DLL imports nothing more than it needs for serial
// ports.
#if defined(_WIN32)
// Winsock's headers before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <string>
#include "src/clear_secret.h"

#include "src/serial/ports.h"
#if defined(_WIN32)
#include "src/serial/win32_exports.h"
#endif

namespace zelmar::serial {
namespace {

constexpr const char kScheme[] = "tcp://";
constexpr std::uint32_t kConnectLimitMs = kReaderLine.readLimitMs;

// Host and port of `tcp://host:port` (host may be `[v6 address]`); false when malformed.
bool ParseAddress(const char* name, std::string& host, std::string& port) {
  const std::string rest = name + (sizeof kScheme - 1);
  if (rest.size() > 300) return false;
  std::size_t colon = std::string::npos;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return false;
    host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    host = rest.substr(0, colon);
  }
  port = rest.substr(colon + 1);
  if (host.empty() || port.empty() || port.size() > 5) return false;
  long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 65535;
}

#if defined(_WIN32)

using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;

// Winsock, taken from ws2_32.dll at the first TCP open.
struct Winsock {
  bool loaded = false;
  decltype(&::WSAStartup) startup = nullptr;
  decltype(&::WSAGetLastError) lastError = nullptr;
  decltype(&::getaddrinfo) resolve = nullptr;
  decltype(&::freeaddrinfo) freeResolved = nullptr;
  decltype(&::socket) open = nullptr;
  decltype(&::connect) connect = nullptr;
  decltype(&::ioctlsocket) control = nullptr;
  decltype(&::select) select = nullptr;
  decltype(&::getsockopt) getOption = nullptr;
  decltype(&::setsockopt) setOption = nullptr;
  decltype(&::recv) receive = nullptr;
  decltype(&::send) send = nullptr;
  decltype(&::closesocket) close = nullptr;
};

const Winsock* LoadWinsock() {
  static std::mutex mutex;
  static Winsock winsock;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (tried) return winsock.loaded ? &winsock : nullptr;
  tried = true;
  const HMODULE module = LoadLibraryA("ws2_32.dll");
  if (module == nullptr) return nullptr;
  Winsock w;
  const bool all =
      TakeExport(module, "WSAStartup", w.startup) &&
      TakeExport(module, "WSAGetLastError", w.lastError) &&
      TakeExport(module, "getaddrinfo", w.resolve) &&
      TakeExport(module, "freeaddrinfo", w.freeResolved) && TakeExport(module, "socket", w.open) &&
      TakeExport(module, "connect", w.connect) && TakeExport(module, "ioctlsocket", w.control) &&
      TakeExport(module, "select", w.select) && TakeExport(module, "getsockopt", w.getOption) &&
      TakeExport(module, "setsockopt", w.setOption) && TakeExport(module, "recv", w.receive) &&
      TakeExport(module, "send", w.send) && TakeExport(module, "closesocket", w.close);
  WSADATA data;
  if (!all || w.startup(MAKEWORD(2, 2), &data) != 0) return nullptr;
  w.loaded = true;
  winsock = w;
  return &winsock;
}

const Winsock& Api() {
  static const Winsock* const winsock = LoadWinsock();
  return *winsock;  // only reached after a port opened, so Winsock is there
}

void CloseSocket(Socket s) { Api().close(s); }
bool WouldBlock() {
  const int error = Api().lastError();
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR;
}

// Waits until the socket can be read (`forWrite` false) or written; false on failure,
// `ready` false when the time ran out.
bool WaitFor(Socket s, bool forWrite, const Deadline& deadline, bool& ready) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  const int left = deadline.RemainingMs();
  timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
  const int n =
      Api().select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &wait);
  if (n < 0) return false;
  ready = n > 0;
  return true;
}

int Receive(Socket s, std::uint8_t* buffer, int size) {
  return Api().receive(s, reinterpret_cast<char*>(buffer), size, 0);
}
int Send(Socket s, const std::uint8_t* buffer, int size) {
  return Api().send(s, reinterpret_cast<const char*>(buffer), size, 0);
}

#else

using Socket = int;
constexpr Socket kNoSocket = -1;

void CloseSocket(Socket s) { ::close(s); }
bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EINPROGRESS;
}

bool WaitFor(Socket s, bool forWrite, const Deadline& deadline, bool& ready) {
  for (;;) {
    pollfd entry{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&entry, 1, deadline.RemainingMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n > 0 && (entry.revents & POLLNVAL) != 0) return false;
    ready = n > 0;
    return true;
  }
}

#if defined(MSG_NOSIGNAL)
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;  // SO_NOSIGPIPE on the socket instead (BSD, macOS)
#endif

int Receive(Socket s, std::uint8_t* buffer, int size) {
  return static_cast<int>(::recv(s, buffer, static_cast<std::size_t>(size), 0));
}
int Send(Socket s, const std::uint8_t* buffer, int size) {
  return static_cast<int>(::send(s, buffer, static_cast<std::size_t>(size), kNoSignal));
}

// A socket that never blocks, is not inherited by child processes and raises no SIGPIPE.
Socket OpenSocket(const addrinfo& a) {
#if defined(SOCK_CLOEXEC)
  const int type = a.ai_socktype | SOCK_CLOEXEC;  // closed on exec from the start (Linux, BSD)
#else
  const int type = a.ai_socktype;
#endif
  const Socket s = ::socket(a.ai_family, type, a.ai_protocol);
  if (s == kNoSocket) return s;
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::fcntl(s, F_SETFD, FD_CLOEXEC) != 0) {
    ::close(s);
    return kNoSocket;
  }
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return s;
}

#endif

void FreeResolved(addrinfo* found) {
#if defined(_WIN32)
  Api().freeResolved(found);
#else
  ::freeaddrinfo(found);
#endif
}

// One name lookup, shared by the opener and the thread that runs it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  addrinfo* found = nullptr;
};

// The system's lookup blocks for as long as its name servers take (10 s and more for one that
// never answers), so it runs on a thread of its own: at the deadline the opener gives up on
// it, and the thread frees what it finds whenever its lookup ends; the library then stays
// loaded for good, so that the thread has code to return to. nullptr on failure.
addrinfo* Resolve(const std::string& host, const std::string& port, const Deadline& deadline) {
  const auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host, port] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_flags = AI_NUMERICSERV;
      addrinfo* found = nullptr;
#if defined(_WIN32)
      const bool ok = Api().resolve(host.c_str(), port.c_str(), &hints, &found) == 0;
#else
      const bool ok = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0;
#endif
      std::unique_lock lock(lookup->mutex);
      if (lookup->abandoned) {
        lock.unlock();
        if (ok) FreeResolved(found);
        return;
      }
      lookup->found = ok ? found : nullptr;
      lookup->done = true;
      lookup->finished.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had
  }
  std::unique_lock lock(lookup->mutex);
  const bool done = lookup->finished.wait_for(
      lock, std::chrono::milliseconds(deadline.RemainingMs()), [&] { return lookup->done; });
  if (!done) {
    lookup->abandoned = true;
    static std::once_flag staysLoaded;
    std::call_once(staysLoaded, [] { StayLoadedForGood(); });
    return nullptr;
  }
  return lookup->found;
}

// Resolves and connects without blocking, within the connect limit; kNoSocket on failure.
Socket Connect(const std::string& host, const std::string& port) {
  const Deadline deadline = Deadline::After(kConnectLimitMs);
  addrinfo* const found = Resolve(host, port, deadline);
  if (found == nullptr) return kNoSocket;
#if defined(_WIN32)
  const Winsock& api = Api();
#endif
  Socket connected = kNoSocket;
  for (addrinfo* a = found; a != nullptr && connected == kNoSocket; a = a->ai_next) {
#if defined(_WIN32)
    const Socket s = api.open(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == kNoSocket) continue;
    u_long nonBlocking = 1;
    const bool started =
        api.control(s, FIONBIO, &nonBlocking) == 0 &&
        (api.connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 || WouldBlock());
#else
    const Socket s = OpenSocket(*a);
    if (s == kNoSocket) continue;
    const bool started = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS;
#endif
    bool ready = false;
    int error = 0;
    auto length = static_cast<socklen_t>(sizeof error);
    const bool done = started && WaitFor(s, true, deadline, ready) && ready;
#if defined(_WIN32)
    const bool ok = done && api.getOption(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                          &length) == 0;
#else
    const bool ok = done && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
#endif
    if (ok && error == 0) {
      connected = s;
    } else {
      CloseSocket(s);
    }
  }
  FreeResolved(found);
#if defined(_WIN32)
  if (connected != kNoSocket) {
    const BOOL on = TRUE;
    api.setOption(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                  sizeof on);
  }
#else
  if (connected != kNoSocket) {
    const int on = 1;
    ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
#endif
  return connected;
}

class TcpPort final : public Port {
 public:
  explicit TcpPort(Socket s) : socket_(s) {}
  ~TcpPort() override {
    if (socket_ != kNoSocket) Close();
  }

  bool Prepare(const LineSettings& line) override {
    // The line itself is set up where the reader is plugged in.
    {
      const std::lock_guard lock(mutex_);
      readLimitMs_ = line.readLimitMs;
      writeLimitMs_ = line.writeLimitMs;
    }
    DiscardInput();
    return true;
  }

  bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    return ReadWithin(buffer, count, done, std::numeric_limits<std::uint32_t>::max());
  }

  bool ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                  std::uint32_t limitMs) override {
    const std::lock_guard lock(mutex_);
    done = 0;
    if (socket_ == kNoSocket) return false;
    if (count == 0) return true;
    if (queuedAt_ == queuedEnd_) {
      const Deadline deadline = Deadline::After(std::min(limitMs, readLimitMs_));
      for (;;) {
        bool ready = false;
        if (!WaitFor(socket_, false, deadline, ready)) return false;
        if (!ready) return true;
        const int n = Receive(socket_, queued_, sizeof queued_);
        if (n > 0) {
          queuedAt_ = 0;
          queuedEnd_ = static_cast<std::uint32_t>(n);
          break;
        }
        if (n == 0) return false;  // the server closed the connection
        if (!WouldBlock()) return false;
      }
    }
    done = std::min(count, queuedEnd_ - queuedAt_);
    std::memcpy(buffer, queued_ + queuedAt_, done);
    ClearSecret(queued_ + queuedAt_, done);  // the reader's bytes may carry a code
    queuedAt_ += done;
    return true;
  }

  bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    const std::lock_guard lock(mutex_);
    done = 0;
    if (socket_ == kNoSocket) return false;
    const Deadline deadline = Deadline::After(writeLimitMs_);
    while (done < count) {
      const int n = Send(socket_, buffer + done, static_cast<int>(count - done));
      if (n > 0) {
        done += static_cast<std::uint32_t>(n);
        continue;
      }
      if (n < 0 && !WouldBlock()) return false;
      bool ready = false;
      if (!WaitFor(socket_, true, deadline, ready)) return false;
      if (!ready) return true;
    }
    return true;
  }

  // What the socket has received is the input queue: it goes, as a purge would drop it.
  void DiscardInput() override {
    const std::lock_guard lock(mutex_);
    ClearSecret(queued_, sizeof queued_);
    queuedAt_ = queuedEnd_ = 0;
    if (socket_ == kNoSocket) return;
    std::uint8_t scratch[512];
    for (;;) {
      bool ready = false;
      if (!WaitFor(socket_, false, Deadline::After(0), ready) || !ready) break;
      if (Receive(socket_, scratch, sizeof scratch) <= 0) break;  // a close shows at the next read
    }
    ClearSecret(scratch, sizeof scratch);
  }

  bool Close() override {
    const std::lock_guard lock(mutex_);
    ClearSecret(queued_, sizeof queued_);
    queuedAt_ = queuedEnd_ = 0;
    if (socket_ == kNoSocket) return false;
    CloseSocket(socket_);
    socket_ = kNoSocket;
    return true;
  }

  std::int32_t NowMs() override { return SystemClockMs(); }

 private:
  // Every call holds it: two threads on one handle take turns (see PosixPort).
  std::mutex mutex_;
  Socket socket_;
  std::uint32_t readLimitMs_ = kReaderLine.readLimitMs;
  std::uint32_t writeLimitMs_ = kReaderLine.writeLimitMs;
  std::uint8_t queued_[512];
  std::uint32_t queuedAt_ = 0;
  std::uint32_t queuedEnd_ = 0;
};

}  // namespace

Opened OpenTcpPort(const char* name) {
  Opened opened;
  if (std::strncmp(name, kScheme, sizeof kScheme - 1) != 0) return opened;
  opened.claimed = true;
  std::string host;
  std::string port;
  if (!ParseAddress(name, host, port)) return opened;
#if defined(_WIN32)
  if (LoadWinsock() == nullptr) return opened;
#endif
  const Socket s = Connect(host, port);
  if (s == kNoSocket) return opened;
  opened.port = std::make_unique<TcpPort>(s);
  return opened;
}

}  // namespace zelmar::serial
