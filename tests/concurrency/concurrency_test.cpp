// Calls on different handles at the same time share nothing: eight threads run the soak's
// call mix, each on its own line and reader, while another opens and closes lines; DES on
// several threads at once with different keys gives each its own right answer.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_line.h"
#include "soak/soak.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

TEST(Concurrency, EightSoakThreadsWhileLinesComeAndGo) {
  constexpr int kThreads = 8;
  std::vector<soak::RunReport> reports(kThreads);
  std::atomic<bool> done{false};
  std::atomic<int> churned{0};

  // Lines opened and closed in a loop: a closed handle reaches no line, not even the one
  // opened right after it.
  std::thread churn([&] {
    for (int i = 0; !done.load() || i < 50; ++i) {
      sim::SimLine first("CHURN-A");
      const ReaderHandle closed = first.Open();
      ASSERT_NE(closed, -1);
      ASSERT_EQ(IC_ExitComm(closed), 0);
      sim::SimLine second("CHURN-B");
      const ReaderHandle open = second.Open();
      ASSERT_NE(open, -1);
      std::uint8_t buffer[4] = {};
      EXPECT_LT(IC_Read(closed, 0, 4, buffer), 0);
      EXPECT_EQ(IC_ExitComm(closed), -1);
      EXPECT_TRUE(first.Written().empty());
      EXPECT_TRUE(second.Written().empty());
      EXPECT_EQ(IC_ExitComm(open), 0);
      churned.fetch_add(1);
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&reports, t] {
      soak::RunConfig config;
      config.name = "thread-" + std::to_string(t);
      config.card = t % 2 == 0 ? reader::CardType::kEeprom32 : reader::CardType::k4406;
      config.seed = 100 + static_cast<std::uint64_t>(t);
      config.ops = 1500;
      reports[static_cast<std::size_t>(t)] = soak::Run(config);
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  churn.join();

  EXPECT_GE(churned.load(), 50);
  for (const soak::RunReport& r : reports) {
    EXPECT_TRUE(r.Clean()) << r.name << ": " << (r.problems.empty() ? "" : r.problems.front());
    EXPECT_EQ(r.ops, 1500u);
  }
}

using Block = std::array<std::uint8_t, 8>;

TEST(Concurrency, DesOnManyThreadsWithDifferentKeys) {
  constexpr int kThreads = 6;
  constexpr int kBlocks = 64;
  // Answers worked out on this thread first, one key per thread.
  std::vector<Block> keys(kThreads);
  std::vector<std::vector<std::uint8_t>> plain(kThreads), want(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 8; ++i) keys[t][i] = static_cast<std::uint8_t>(0x13 * t + 0x31 * i + 1);
    plain[t].resize(8 * kBlocks);
    for (std::size_t i = 0; i < plain[t].size(); ++i)
      plain[t][i] = static_cast<std::uint8_t>(i * 7 + t);
    want[t].resize(plain[t].size());
    ASSERT_EQ(IC_Encrypt(keys[t].data(), plain[t].data(), static_cast<int>(plain[t].size()),
                         want[t].data()),
              0);
  }
  // The published worked example, as a fixed point beside them.
  const Block fipsKey{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  const Block fipsPlain{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const Block fipsCipher{0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};

  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<std::uint8_t> out(plain[t].size()), back(plain[t].size());
      for (int round = 0; round < 200; ++round) {
        const int n = static_cast<int>(plain[t].size());
        if (IC_Encrypt(keys[t].data(), plain[t].data(), n, out.data()) != 0 || out != want[t])
          ++wrong;
        if (IC_Decrypt(keys[t].data(), out.data(), n, back.data()) != 0 || back != plain[t])
          ++wrong;
        Block c{};
        if (IC_Encrypt(fipsKey.data(), fipsPlain.data(), 8, c.data()) != 0 || c != fipsCipher)
          ++wrong;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace zelmar
