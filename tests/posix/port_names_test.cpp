// Names that open no reader: -1 at once (or within the connect limit), and nothing left
// open behind them.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "zelmar32.h"

namespace zelmar {
namespace {

int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// A TCP listener on 127.0.0.1 and a port of its own.
class Listener {
 public:
  explicit Listener(int backlog = 4) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  int Fd() const { return fd_; }
  int Port() const { return port_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Scratch {
  Scratch() {
    char pattern[] = "/tmp/zelmar-names-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir = pattern;
    file = dir + "/plain";
    fifo = dir + "/fifo";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::mkfifo(fifo.c_str(), 0600);
  }
  ~Scratch() {
    ::unlink(file.c_str());
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir, file, fifo;
};

TEST(PortNames, ThatOpenNoReaderGiveMinusOneAndLeaveNothingOpen) {
  Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  // A port nobody listens on: taken and given back.
  const int refusedPort = Listener().Port();
  const std::string longName = "/dev/" + std::string(5000, 'x');
  const std::string longHost = "tcp://" + std::string(400, 'h') + ":7000";
  const struct {
    const char* what;
    std::string name;
  } cases[] = {
      {"empty", ""},
      {"very long path", longName},
      {"very long host", longHost},
      {"not a terminal", "/dev/null"},
      {"regular file", scratch.file},
      {"directory", scratch.dir},
      {"FIFO", scratch.fifo},
      {"missing device", "/dev/zelmar-no-such-tty"},
      {"tcp without a port", "tcp://127.0.0.1"},
      {"tcp with an empty port", "tcp://127.0.0.1:"},
      {"tcp without a host", "tcp://:7000"},
      {"tcp port 0", "tcp://127.0.0.1:0"},
      {"tcp port above 65535", "tcp://127.0.0.1:65536"},
      {"tcp port not a number", "tcp://127.0.0.1:70x0"},
      {"tcp v6 without bracket end", "tcp://[::1:7000"},
      {"unresolvable host", "tcp://no-such-host.invalid:7000"},
      {"refused", "tcp://127.0.0.1:" + std::to_string(refusedPort)},
  };
  for (const auto& c : cases) {
    const int before = OpenDescriptors();
    EXPECT_EQ(IC_InitCommDevice(c.name.c_str()), -1) << c.what;
    EXPECT_EQ(OpenDescriptors(), before) << c.what;
  }
  EXPECT_EQ(IC_InitCommDevice(nullptr), -1);
}

TEST(PortNames, AServerThatClosesAtOnceIsAFailedRead) {
  Listener server;
  ASSERT_GT(server.Port(), 0);
  const int before = OpenDescriptors();
  std::thread closer([&] {
    const int client = ::accept(server.Fd(), nullptr, nullptr);
    if (client >= 0) ::close(client);
  });
  const ReaderHandle handle = IC_InitCommDevice(server.Name().c_str());
  closer.join();
  ASSERT_NE(handle, -1);  // the kernel completed the connection before the server closed it
  // The poll goes out; the end of the stream is the failed read, as end of file on a device.
  EXPECT_EQ(IC_Status(handle), IC_ERR_READ);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PortNames, AServerThatNeverAnswersTheConnectionGivesUpWithinTheLimit) {
  // A backlog of one taken by two pending connections: the kernel drops further SYNs.
  Listener server(0);
  ASSERT_GT(server.Port(), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
  int fillers[2];
  for (int& f : fillers) {
    f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ::usleep(50000);
  const int before = OpenDescriptors();
  const auto start = std::chrono::steady_clock::now();
  const ReaderHandle handle = IC_InitCommDevice(server.Name().c_str());
  const auto took = std::chrono::steady_clock::now() - start;
  if (handle != -1) IC_ExitComm(handle);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(OpenDescriptors(), before);
  for (const int f : fillers) ::close(f);
  // A sanity bound around the 5000 ms connect limit, not a measurement.
  EXPECT_LT(took, std::chrono::seconds(8));
}

// Runs `body` in a child with a mount namespace of its own, where /etc/resolv.conf names a
// server on 127.0.0.77 (or the next free address) that takes every query and answers none (a
// bound socket nobody reads). The machine's own files stay as they are. The child's exit code
// is the result; 77 when the namespace cannot be had (not root, no unshare).
// `resolverOptions` go into resolv.conf as they are.
int WithSilentNameServer(const std::function<int()>& body, const char* resolverOptions = "") {
  char dir[] = "/tmp/zelmar-names-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 77;
  const pid_t child = ::fork();
  if (child < 0) {
    ::rmdir(dir);
    return 77;
  }
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    const std::string resolv = std::string(dir) + "/resolv.conf";
    const std::string nsswitch = std::string(dir) + "/nsswitch.conf";
    const auto put = [](const std::string& path, const char* text) {
      FILE* f = std::fopen(path.c_str(), "w");
      return f != nullptr && std::fputs(text, f) >= 0 && std::fclose(f) == 0;
    };
    // The first free address from 127.0.0.77 on: runs side by side take one each.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int last = 77;
    for (; silent >= 0 && last < 200; ++last) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<std::uint32_t>(last));
      if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    }
    const std::string server = "nameserver 127.0.0." + std::to_string(last) + "\n";
    if (silent < 0 || last == 200 || !put(resolv, (server + resolverOptions).c_str()) ||
        !put(nsswitch, "hosts: files dns\n") ||
        ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  const bool exited = ::waitpid(child, &status, 0) == child && WIFEXITED(status);
  ::rmdir(dir);
  return exited ? WEXITSTATUS(status) : -1;
}

// The system's lookup would wait 5 s twice for a silent name server; the open must give up
// within the same 5000 ms as the connect.
TEST(PortNames, ANameServerThatNeverAnswersIsGivenUpWithinTheConnectLimit) {
  const int result = WithSilentNameServer([] {
    const auto start = std::chrono::steady_clock::now();
    const ReaderHandle handle = IC_InitCommDevice("tcp://reader.example.invalid:7000");
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("IC_InitCommDevice gave %d after %lld ms\n", handle,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);
    if (handle != -1) return 1;
    // A sanity bound around the 5000 ms limit, not a measurement.
    return took < std::chrono::milliseconds(4500) ? 2 : took > std::chrono::seconds(8) ? 3 : 0;
  });
  if (result == 77) GTEST_SKIP() << "no private mount namespace to be had (needs root)";
  EXPECT_EQ(result, 0) << "1: a handle; 2: gave up before the limit; 3: outside the limit";
}

#ifdef ZELMAR_SHARED_LIBRARY
// Threads of this process: the entries of /proc/self/task.
int Threads() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
}

// An application that gives up on a reader behind a silent name server and unloads the
// library at once: the lookup left running ends later, and must have code to return to.
TEST(PortNames, ALookupGivenUpOnOutlivesTheLibraryBeingUnloaded) {
  const int result = WithSilentNameServer(
      [] {
        void* library = ::dlopen(ZELMAR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 4;
        const auto open =
            reinterpret_cast<ReaderHandle (*)(const char*)>(::dlsym(library, "IC_InitCommDevice"));
        if (open == nullptr) return 4;
        const int before = Threads();
        if (open("tcp://reader.example.invalid:7000") != -1) return 1;
        if (Threads() != before + 1) return 5;  // no lookup left running: nothing shown
        ::dlclose(library);
        // The lookup ends at the resolver's 7 s: wait for its thread to finish (or crash).
        for (int waited = 0; Threads() > before && waited < 200; ++waited) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Threads() == before ? 0 : 2;
      },
      "options timeout:7 attempts:1\n");
  if (result == 77) GTEST_SKIP() << "no private mount namespace to be had (needs root)";
  EXPECT_EQ(result, 0) << "-1: the process crashed; 1: a handle; 2: the lookup never ended; "
                          "4: no library; 5: no lookup thread left running";
}
#endif

TEST(PortNames, AConnectionThatStaysSilentOpensAndClosesCleanly) {
  Listener server;
  ASSERT_GT(server.Port(), 0);
  const int before = OpenDescriptors();
  const ReaderHandle handle = IC_InitCommDevice(server.Name().c_str());
  ASSERT_NE(handle, -1);  // the kernel completes the connection; nothing is read at open
  const int peer = ::accept(server.Fd(), nullptr, nullptr);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  EXPECT_EQ(IC_ExitComm(handle), -1);
  if (peer >= 0) ::close(peer);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace zelmar
