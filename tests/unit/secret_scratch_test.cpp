// No copy of a code is left behind in stack memory when a call returns: each call runs on a
// thread whose stack the test owns, and the stack is searched afterwards. POSIX only (the
// stack is handed to the thread with pthread_attr_setstack).
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "reader/reader.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

// Runs `job` on a thread whose stack is `stack`; the stack starts out zeroed.
void RunOnStack(std::vector<unsigned char>& stack, const std::function<void()>& job) {
  std::fill(stack.begin(), stack.end(), 0);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack.data(), stack.size());
  pthread_t thread;
  auto* start = const_cast<std::function<void()>*>(&job);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* j) -> void* {
                  (*static_cast<std::function<void()>*>(j))();
                  return nullptr;
                },
                start),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

bool Holds(const std::vector<unsigned char>& memory, const unsigned char* code, std::size_t n) {
  return std::search(memory.begin(), memory.end(), code, code + n) != memory.end();
}

// The codes live outside the threads' stacks, so whatever the search finds, a call left.
const unsigned char kOld[3] = {0xFF, 0xFF, 0xFF};
const unsigned char kCode[3] = {0x3E, 0x71, 0x56};
char kCodeHex[7] = "3e7156";

TEST(SecretScratch, NoCallLeavesTheSle4442CodeOnTheStack) {
  reader::Reader far(reader::CardType::kSle4442);
  sim::SimLine line("SCRATCH", &far);
  const ReaderHandle handle = line.Open();
  ASSERT_NE(handle, -1);
  ASSERT_EQ(IC_CheckPass_SLE4442(handle, kOld), 0);
  ASSERT_EQ(IC_ChangePass_SLE4442(handle, kCode), 0);
  const struct {
    const char* what;
    std::function<IcResult()> call;
    IcResult result;
  } calls[] = {
      {"CheckPass", [&] { return IC_CheckPass_SLE4442(handle, kCode); }, 0},
      {"CheckPass_4442hex", [&] { return IC_CheckPass_4442hex(handle, kCodeHex); }, 0},
      {"ChangePass", [&] { return IC_ChangePass_SLE4442(handle, kCode); }, 0},
      // After a right code the reader's counter reply carries the code behind the counter.
      {"ReadCount after the code", [&] { return IC_ReadCount_SLE4442(handle); }, 3},
  };
  std::vector<unsigned char> stack(256 * 1024);
  for (const auto& c : calls) {
    IcResult result = -1;
    // The simulated clock is the thread's own: the call's thread takes it up and hands it back.
    std::uint64_t clock = sim::NowUs();
    RunOnStack(stack, [&] {
      sim::SetNowUs(clock);
      result = c.call();
      clock = sim::NowUs();
    });
    sim::SetNowUs(clock);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_FALSE(Holds(stack, kCode, sizeof kCode)) << c.what << " left the code on its stack";
  }
  IC_ExitComm(handle);
}

}  // namespace
}  // namespace zelmar
#endif
