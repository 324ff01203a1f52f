// The POSIX serial layer under threads: exchanges on several pseudo-terminals at once, each
// with its own software reader, while another thread opens and closes ports in a loop. A
// closed handle never reaches another port, even when the new port got the very descriptor
// number the closed one had.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "src/serial/ports.h"
#include "src/serial/posix_port.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

// A software reader behind a pseudo-terminal, served by a thread of its own in real time.
// Its bytes go out at once: without faults the reader's timing does not matter here.
class PtyReader {
 public:
  explicit PtyReader(reader::CardType type) : reader_(type) {
    // Bytes go out as soon as they are made, so the reader must not expect answers later.
    reader_.timing.turnaroundUs = 0;
    reader_.timing.executeUs = 0;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      // ptsname_r: ptsname's buffer is shared by every thread.
      char name[64];
      if (::ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~PtyReader() {
    stop_ = true;
    thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  PtyReader(const PtyReader&) = delete;
  PtyReader& operator=(const PtyReader&) = delete;

  const std::string& Path() const { return path_; }
  int Master() const { return master_; }
  // The card's true bytes, read while the server is between bytes.
  std::vector<std::uint8_t> Memory(std::size_t at, std::size_t count) {
    std::lock_guard lock(mutex_);
    const auto& m = reader_.GetCard()->memory;
    return {m.begin() + static_cast<std::ptrdiff_t>(at),
            m.begin() + static_cast<std::ptrdiff_t>(at + count)};
  }

 private:
  struct Out final : sim::LineOutput {
    int fd = -1;
    void Send(std::uint8_t byte, std::uint64_t) override {
      while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
      }
    }
  };

  void Serve() {
    Out out;
    out.fd = master_;
    std::uint8_t buffer[512];
    while (!stop_.load()) {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      if ((entry.revents & POLLIN) == 0) {  // no one has the other end open yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start_);
      reader_.OnHostBytes(buffer, static_cast<std::size_t>(n),
                          static_cast<std::uint64_t>(now.count()), out);
    }
  }

  reader::Reader reader_;
  std::mutex mutex_;
  int master_ = -1;
  std::string path_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The descriptor number the process holds for a device path, or -1.
int DescriptorOf(const std::string& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string() == path) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

bool Silent(int master) {
  pollfd entry{master, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0 || (entry.revents & POLLIN) == 0;
}

TEST(PosixConcurrency, ExchangesOnSeveralPortsWhilePortsComeAndGo) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 40;
  std::atomic<bool> done{false};
  std::atomic<int> churned{0};
  std::atomic<int> reused{0};

  std::thread churn([&] {
    for (int i = 0; !done.load() || i < 20; ++i) {
      // Both pseudo-terminals first, so that the port opened after the close takes the
      // lowest free descriptor: the one just closed.
      PtyReader first(reader::CardType::kEeprom32);
      PtyReader second(reader::CardType::kEeprom32);
      const ReaderHandle closed = IC_InitCommDevice(first.Path().c_str());
      ASSERT_NE(closed, -1);
      const int oldFd = DescriptorOf(first.Path());
      ASSERT_EQ(IC_ExitComm(closed), 0);

      const ReaderHandle open = IC_InitCommDevice(second.Path().c_str());
      ASSERT_NE(open, -1);
      if (oldFd >= 0 && DescriptorOf(second.Path()) == oldFd) ++reused;
      // The stale handle fails and puts nothing on the port that now has its descriptor.
      std::uint8_t buffer[4] = {};
      const std::uint8_t data[2] = {1, 2};
      EXPECT_LT(IC_Read(closed, 0, 4, buffer), 0);
      EXPECT_LT(IC_Write(closed, 0, 2, data), 0);
      EXPECT_EQ(IC_ExitComm(closed), -1);
      EXPECT_TRUE(Silent(second.Master()));
      EXPECT_EQ(IC_ExitComm(open), 0);
      ++churned;
    }
  });

  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      PtyReader pty(reader::CardType::kEeprom32);
      const ReaderHandle handle = IC_InitCommDevice(pty.Path().c_str());
      ASSERT_NE(handle, -1);
      std::mt19937 rng(static_cast<unsigned>(t + 1));
      for (int call = 0; call < kCalls; ++call) {
        const int count = 1 + static_cast<int>(rng() % 300);
        const int address = static_cast<int>(rng() % (4096 - static_cast<unsigned>(count)));
        std::vector<std::uint8_t> data(static_cast<std::size_t>(count)), back(data.size());
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        if (IC_Write(handle, address, count, data.data()) != 0) ++wrong;
        if (IC_Read(handle, address, count, back.data()) != 0 || back != data) ++wrong;
        if (pty.Memory(static_cast<std::size_t>(address), data.size()) != data) ++wrong;
      }
      EXPECT_EQ(IC_ExitComm(handle), 0);
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  churn.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(churned.load(), 20);
  // The check means most when the descriptor number came back; it usually does.
  EXPECT_GT(reused.load(), 0);
}

// Misuse: one handle on several threads at once. The calls take turns on the port, so the
// queue and the descriptor stay whole: no read hands out more than asked or bytes that never
// came, and a close in the middle leaves later calls failing cleanly.
TEST(PosixConcurrency, OneHandleHammeredFromSeveralThreadsStaysWhole) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  char name[64];
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  const ReaderHandle handle = IC_InitCommDevice(name);
  ASSERT_NE(handle, -1);
  {
    auto* device = dynamic_cast<serial::PosixPort*>(serial::Find(handle).get());
    ASSERT_NE(device, nullptr);
    device->SetReadLimitMs(1);  // empty reads come back at once
  }

  // The far end: bursts of bytes 0x40 to 0x7F, and whatever the host writes drained.
  std::atomic<bool> stop{false};
  std::thread farEnd([&] {
    std::uint8_t burst[300];
    for (std::size_t i = 0; i < sizeof burst; ++i)
      burst[i] = static_cast<std::uint8_t>(0x40 + i % 64);
    std::uint8_t drain[512];
    for (unsigned round = 0; !stop.load(); ++round) {
      (void)!::write(master, burst, 1 + round % sizeof burst);
      while (::read(master, drain, sizeof drain) > 0 && !stop.load()) {
      }
      pollfd entry{master, POLLIN, 0};
      ::poll(&entry, 1, 1);
    }
  });
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  constexpr int kThreads = 4;
  constexpr int kCalls = 3000;
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t + 7));
      std::uint8_t buffer[700];
      for (int call = 0; call < kCalls; ++call) {
        const std::uint32_t count = rng() % 600;
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        std::uint32_t done = 0;
        switch (rng() % 4) {
          case 0:
          case 1:
            if (serial::Find(handle)->Read(buffer, count, done)) {
              if (done > count) ++broken;
              for (std::uint32_t i = 0; i < done; ++i)
                broken += buffer[i] < 0x40 || buffer[i] > 0x7F;
              for (std::uint32_t i = done; i < sizeof buffer; ++i) broken += buffer[i] != 0xEE;
            }
            break;
          case 2: serial::Find(handle)->DiscardInput(); break;
          default: {
            const std::uint8_t request = 0x55;
            serial::Find(handle)->Write(&request, 1, done);
            break;
          }
        }
        // One thread closes the port near the end: the rest then fail without harm.
        if (t == 0 && call == kCalls - 100) {
          EXPECT_EQ(IC_ExitComm(handle), 0);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  stop = true;
  farEnd.join();
  ::close(master);
  EXPECT_EQ(broken.load(), 0);
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  EXPECT_FALSE(serial::Find(handle)->Read(&byte, 1, done));
  EXPECT_EQ(IC_ExitComm(handle), -1);
}

// Calls on one handle from several threads take turns whole: each call's exchanges reach the
// reader unbroken by another call's bytes, so every call succeeds and every thread reads back
// what it wrote. (Were only the port's reads and writes taken in turn, one call's request
// byte would land in the middle of another's frame.)
void CallsFromSeveralThreads(ReaderHandle handle) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 30;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < kCalls; ++call) {
        unsigned char mine[24];
        for (int i = 0; i < 24; ++i) mine[i] = static_cast<unsigned char>(t * 64 + call + i);
        unsigned char back[24] = {};
        failed += IC_Write(handle, 100 * t, 24, mine) != 0;
        failed += IC_Read(handle, 100 * t, 24, back) != 0;
        failed += !std::equal(std::begin(mine), std::end(mine), std::begin(back));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
}

TEST(PosixConcurrency, CallsOnOneHandleFromSeveralThreadsTakeTurnsWhole) {
  PtyReader reader(reader::CardType::kEeprom32);
  const ReaderHandle handle = IC_InitCommDevice(reader.Path().c_str());
  ASSERT_NE(handle, -1);
  CallsFromSeveralThreads(handle);
  EXPECT_EQ(IC_ExitComm(handle), 0);
}

// The same with the line trace on: the trace follows each exchange under the call's turn,
// so its lines come whole and in exchange order (and ThreadSanitizer sees no race in it).
TEST(PosixConcurrency, CallsOnOneHandleWithTheTraceOnTakeTurnsWhole) {
  char dir[] = "/tmp/zelmar-trace-threads-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/trace.txt";
  PtyReader reader(reader::CardType::kEeprom32);
  ::setenv("ZELMAR_TRACE", file.c_str(), 1);
  const ReaderHandle handle = IC_InitCommDevice(reader.Path().c_str());
  ::unsetenv("ZELMAR_TRACE");
  ASSERT_NE(handle, -1);
  CallsFromSeveralThreads(handle);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  std::ifstream in(file);
  int requests = 0;
  int responses = 0;
  for (std::string line; std::getline(in, line);) {
    requests += line.find("request") != std::string::npos;
    responses += line.find("response: ok") != std::string::npos;
  }
  EXPECT_GE(requests, 4 * 30 * 2);
  EXPECT_EQ(responses, requests);  // no exchange retried, every one traced whole
  std::remove(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace zelmar
