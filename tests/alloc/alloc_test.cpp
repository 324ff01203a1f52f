// Heap and stack use of the line calls, on a real pseudo-terminal through the POSIX serial
// layer. The allocator is wrapped (-Wl,--wrap=malloc and friends, plus operator new); only
// allocations of a thread that armed the tally count, so the far end, which runs on a thread
// of its own, stays out of the figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "src/link/commands.h"
#include "src/link/link.h"
#include "zelmar32.h"

namespace {

struct Tally {
  std::size_t allocations = 0;
  std::size_t largest = 0;
  std::size_t live = 0;  // usable bytes taken and not given back while armed
  std::size_t peak = 0;
};

thread_local bool tArmed = false;
thread_local Tally tTally;

void Took(void* p) {
  if (!tArmed || p == nullptr) return;
  const std::size_t n = malloc_usable_size(p);
  ++tTally.allocations;
  tTally.largest = std::max(tTally.largest, n);
  tTally.live += n;
  tTally.peak = std::max(tTally.peak, tTally.live);
}

void Gave(void* p) {
  if (!tArmed || p == nullptr) return;
  const std::size_t n = malloc_usable_size(p);
  tTally.live = tTally.live > n ? tTally.live - n : 0;
}

// Counts the calling thread's allocations while alive.
class Armed {
 public:
  Armed() {
    tTally = Tally{};
    tArmed = true;
  }
  ~Armed() { tArmed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
  Tally Stop() {
    tArmed = false;
    return tTally;
  }
};

}  // namespace

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
void __real_free(void* p);

void* __wrap_malloc(std::size_t size) {
  void* p = __real_malloc(size);
  Took(p);
  return p;
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  void* p = __real_calloc(count, size);
  Took(p);
  return p;
}
void* __wrap_realloc(void* old, std::size_t size) {
  Gave(old);
  void* p = __real_realloc(old, size);
  Took(p);
  return p;
}
void __wrap_free(void* p) {
  Gave(p);
  __real_free(p);
}
}

void* operator new(std::size_t size) {
  void* p = __wrap_malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return __wrap_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return __wrap_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { __wrap_free(p); }
void operator delete[](void* p) noexcept { __wrap_free(p); }
void operator delete(void* p, std::size_t) noexcept { __wrap_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __wrap_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { __wrap_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { __wrap_free(p); }

namespace zelmar {
namespace {

// The far end: a pseudo-terminal master served on its own thread, unpaced. It answers a read
// with a pattern, a write with the bytes written, anything else with one byte.
class FarEnd {
 public:
  FarEnd() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      // ptsname_r: ptsname's buffer is shared by every thread.
      char name[64];
      if (::ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
  }
  ~FarEnd() {
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  const std::string& Path() const { return path_; }
  // Serves until the host closes its side.
  void Start() {
    thread_ = std::thread([this] { Serve(); });
  }

 private:
  bool Get(std::uint8_t* bytes, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(master_, bytes + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  bool Put(const std::uint8_t* bytes, std::size_t n) {
    return ::write(master_, bytes, n) == static_cast<ssize_t>(n);
  }
  bool PutByte(std::uint8_t byte) { return Put(&byte, 1); }

  void Serve() {
    std::uint8_t frame[256];
    std::uint8_t response[link::kMaxResponse];
    for (;;) {
      std::uint8_t byte = 0;
      if (!Get(&byte, 1)) return;
      if (byte != link::kRequest) continue;  // an ACK
      if (!PutByte(link::kGoAhead) || !Get(frame, 1) || !Get(frame + 1, frame[0])) return;
      if (!PutByte(0x00) || !PutByte(link::kReady) || !Get(&byte, 1)) return;
      int n = 1;
      std::memset(response + 2, 0, 256);
      if (frame[1] == link::command::kReadMemory) {
        n = frame[4] == 0 ? 256 : frame[4];
        for (int i = 0; i < n; ++i) response[2 + i] = static_cast<std::uint8_t>(frame[2] + i);
      } else if (frame[1] == link::command::kWriteMemory) {
        n = frame[0] - 4;
        std::memcpy(response + 2, frame + 4, static_cast<std::size_t>(n));
      }
      response[0] = 0;
      response[1] = static_cast<std::uint8_t>(n);
      response[n + 2] = static_cast<std::uint8_t>(
          link::FrameChecksum(response, static_cast<std::uint16_t>(n + 2)));
      if (!Put(response, static_cast<std::size_t>(n) + 3)) return;
    }
  }

  int master_ = -1;
  std::string path_;
  std::thread thread_;
};

class LineUse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(far_.Path().empty());
    handle_ = IC_InitCommDevice(far_.Path().c_str());
    ASSERT_NE(handle_, -1);
    far_.Start();
  }
  void TearDown() override {
    if (handle_ != -1) IC_ExitComm(handle_);
  }

  FarEnd far_;
  ReaderHandle handle_ = -1;
};

// The instrument itself: an allocation of the armed thread shows, and its release.
TEST(Tally, SeesWhatTheArmedThreadTakes) {
  void* (*volatile take)(std::size_t) = std::malloc;
  Armed armed;
  void* p = take(1000);
  std::free(p);
  const Tally tally = armed.Stop();
  EXPECT_EQ(tally.allocations, 1u);
  EXPECT_GE(tally.peak, 1000u);
  EXPECT_EQ(tally.live, 0u);
}

TEST_F(LineUse, TheLinkAllocatesNothing) {
  const std::uint8_t frame[] = {0x05, link::command::kReadMemory, 0x00, 0x00, 0x00};
  std::uint8_t out[link::kMaxData];
  Armed armed;
  ASSERT_EQ(link::LinkTransact(handle_, frame, out), 256);
  EXPECT_EQ(armed.Stop().allocations, 0u);
}

struct Call {
  const char* name;
  std::function<IcResult(ReaderHandle)> run;
  std::size_t allocations;  // at most
  std::size_t peakBytes;    // at most, in the allocator's usable bytes
};

constexpr std::size_t kSlack = 64;  // the allocator rounds up

TEST_F(LineUse, HeapOfEachCall) {
  static std::vector<unsigned char> buffer(32768);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i);
  static const unsigned char code[3] = {0xFF, 0xFF, 0xFF};
  const Call calls[] = {
      {"read 256", [](ReaderHandle h) { return IC_Read(h, 0, 256, buffer.data()); }, 0, 0},
      {"read 32 KiB", [](ReaderHandle h) { return IC_Read(h, 0, 32767, buffer.data()); }, 0, 0},
      {"write 250", [](ReaderHandle h) { return IC_Write(h, 0, 250, buffer.data()); }, 1,
       250 + kSlack},
      // One read-back area of the call's count, nothing per chunk.
      {"write 4 KiB", [](ReaderHandle h) { return IC_Write(h, 0, 4096, buffer.data()); }, 1,
       4096 + kSlack},
      {"code check", [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, code); }, 0, 0},
  };
  for (const Call& call : calls) {
    Armed armed;
    EXPECT_EQ(call.run(handle_), 0) << call.name;
    const Tally tally = armed.Stop();
    EXPECT_LE(tally.allocations, call.allocations) << call.name;
    EXPECT_LE(tally.peak, call.peakBytes) << call.name;
    EXPECT_EQ(tally.live, 0u) << call.name << ": not given back";
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZELMAR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMAR_ASAN 1
#endif
#endif

#if !defined(ZELMAR_ASAN)
// Bytes of stack `job` touches: it runs on a thread whose stack is painted first, and the
// deepest byte that changed marks the use (the stack grows down). The thread's own record and
// TLS at the top count too, so callers compare with a thread that does nothing.
std::size_t StackUsed(void (*job)(void*), void* arg) {
  constexpr unsigned char kPaint = 0xA5;
  std::vector<unsigned char> stack(256 * 1024, kPaint);
  struct Start {
    void (*job)(void*);
    void* arg;
  } start{job, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  pthread_t thread;
  const int made = pthread_create(
      &thread, &attr,
      [](void* s) -> void* {
        auto* st = static_cast<Start*>(s);
        st->job(st->arg);
        return nullptr;
      },
      &start);
  pthread_attr_destroy(&attr);
  if (made != 0) return stack.size();
  pthread_join(thread, nullptr);
  const auto touched =
      std::find_if(stack.begin(), stack.end(), [](unsigned char b) { return b != kPaint; });
  return static_cast<std::size_t>(stack.end() - touched);
}

// (The sanitizers' redzones make the figure meaningless there.)
TEST_F(LineUse, StackOfALongReadStaysSmall) {
  struct Job {
    ReaderHandle handle;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(32767);
    IcResult result = -1;
  } job{handle_};
  const std::size_t idle = StackUsed([](void*) {}, nullptr);
  const std::size_t reading = StackUsed(
      [](void* arg) {
        auto* j = static_cast<Job*>(arg);
        j->result = IC_Read(j->handle, 0, 32767, j->buffer.data());
      },
      &job);
  ASSERT_EQ(job.result, 0);
  RecordProperty("stack_bytes_of_the_read", static_cast<int>(reading - idle));
  EXPECT_LT(reading - idle, 4096u) << reading << " bytes against " << idle << " idle";
}
#endif

}  // namespace
}  // namespace zelmar
