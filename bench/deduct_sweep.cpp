// The wide sweep of the 4406 deduction, on demand (minutes): every counter state, with every
// stage in each of several bit patterns in turn, and every amount from 0 to one above the
// balance. Each computed write must be one the software reader's card physics stores as it
// is, worth exactly the balance less the amount; refusals only above the balance.
//   deduct_sweep [threads]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "reader/card_models.h"
#include "src/cards/deduct_4406.h"
#include "zelmar32.h"

namespace {

using zelmar::cards::counter4406::Deduct;
using zelmar::cards::counter4406::Stages;
using zelmar::reader::Card4406;

// A stage holding `digit` units as its top bits, its bottom bits, or spread out.
std::uint8_t Pattern(int digit, int kind) {
  static constexpr int kSpread[8] = {0, 3, 6, 1, 4, 7, 2, 5};
  std::uint8_t b = 0;
  for (int i = 0; i < digit; ++i) {
    const int bit = kind % 3 == 0 ? 7 - i : kind % 3 == 1 ? i : kSpread[i];
    b = static_cast<std::uint8_t>(b | (1u << bit));
  }
  return b;
}

struct Tally {
  std::atomic<long long> deductions{0};
  std::atomic<long long> failures{0};
};

void Sweep(int first, int step, Tally& tally) {
  long long done = 0;
  long long failed = 0;
  for (int state = first; state < 59049; state += step) {
    int digit[5];
    for (int k = 4, rest = state; k >= 0; --k, rest /= 9) digit[k] = rest % 9;
    for (int kind = 0; kind < 3; ++kind) {
      Stages from{};
      for (int k = 0; k < 5; ++k) from[static_cast<std::size_t>(k)] = Pattern(digit[k], kind + k);
      const int balance = static_cast<int>(Card4406::ValueOf(from));
      for (int amount = 0; amount <= balance + 1; ++amount) {
        const auto d = Deduct(from, amount);
        bool ok;
        if (amount > balance) {
          ok = d.result == IC_ERR_FAIL;
        } else {
          ok = d.result == 0 && Card4406::Physics(from, d.next) == d.next &&
               static_cast<int>(Card4406::ValueOf(d.next)) == balance - amount;
        }
        ++done;
        if (!ok && ++failed <= 3) {
          std::printf("FAIL: stages %02X %02X %02X %02X %02X amount %d result %d\n", from[0],
                      from[1], from[2], from[3], from[4], amount, d.result);
        }
      }
    }
  }
  tally.deductions += done;
  tally.failures += failed;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back(Sweep, static_cast<int>(t), static_cast<int>(threads), std::ref(tally));
  }
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld deductions, %lld failures, %.1f s on %u threads\n", tally.deductions.load(),
              tally.failures.load(), seconds, threads);
  return tally.failures.load() == 0 ? 0 : 1;
}
