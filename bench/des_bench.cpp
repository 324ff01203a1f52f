// IC_Encrypt against OpenSSL's DES_set_key_unchecked + DES_ecb_encrypt: the same work, a new
// key schedule on every call and then ECB over the buffer, in one process.
//
// A shared machine drifts: a ratio of two medians taken minutes apart reports that drift. So
// the run goes in rounds, and every round measures every case on both sides back to back, the
// side that goes first alternating from round to round. Each round gives one ratio per case
// (OpenSSL's time over ours: above 1, ours is faster); the figures are the median of those
// ratios and their spread.
//
// "cold" is a single 8-byte call after the caches were flushed by walking a buffer larger than
// the last-level cache: one code or key now and then between two exchanges with a reader. The
// caller's key and data are touched again before the call, as a caller that has just made them
// would have them.
//
// Built without OpenSSL (ZELMAR_DES_BENCH_ALONE, the Windows DLL under Wine) it reports our
// times alone.
//   des_bench [--rounds N] [--sample-ms MS] [--cold-calls N] [--evict-mib N] [--tsv FILE]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef ZELMAR_DES_BENCH_ALONE
// OpenSSL's classic DES calls are deprecated in 3.0; they are the yardstick here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#endif

#include "zelmar32.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

struct Case {
  const char* name;
  std::size_t bytes;
  bool cold;
};

// 64 KiB is one block more than a call takes (its length is 16 bits): the largest call,
// 65528 bytes, stands for it.
constexpr Case kCases[] = {
    {"8 B", 8, false},        {"64 B", 64, false},   {"1 KiB", 1024, false},
    {"64 KiB", 65528, false}, {"8 B cold", 8, true},
};
constexpr std::size_t kCaseCount = sizeof kCases / sizeof kCases[0];

struct Buffers {
  explicit Buffers(std::size_t n) : input(n), output(n) {
    for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  std::vector<unsigned char> input, output;
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
};

// Each call gets a different key, as callers with many keys would.
void NextKey(unsigned char* key) {
  for (int i = 0; i < 8; ++i) {
    if (++key[i] != 0) break;
  }
}

// Keeps the compiler from dropping work whose result nobody reads.
volatile unsigned gSink = 0;

void Ours(Buffers& b) {
  NextKey(b.key);
  gSink = gSink + static_cast<unsigned>(IC_Encrypt(
                      b.key, b.input.data(), static_cast<int>(b.input.size()), b.output.data()));
}

#ifndef ZELMAR_DES_BENCH_ALONE
void Theirs(Buffers& b) {
  NextKey(b.key);
  DES_cblock key;
  std::memcpy(key, b.key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  for (std::size_t at = 0; at < b.input.size(); at += 8) {
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&b.input[at]),
                    reinterpret_cast<DES_cblock*>(&b.output[at]), &schedule, DES_ENCRYPT);
  }
  gSink = gSink + b.output[0];
}
constexpr int kSides = 2;
#else
constexpr int kSides = 1;
#endif

using Side = void (*)(Buffers&);

Side SideFn(int side) {
#ifndef ZELMAR_DES_BENCH_ALONE
  if (side == 1) return Theirs;
#endif
  (void)side;
  return Ours;
}

const char* SideName(int side) { return side == 0 ? "ZELMAR32" : "OpenSSL"; }

// Flushes the caches by reading through a buffer well beyond the last-level cache (64 MiB
// by default: what the system reports for it inside a virtual machine is not always true).
class Evictor {
 public:
  explicit Evictor(std::size_t bytes) : buffer_(bytes, 1) {}
  void Run() {
    unsigned sum = 0;
    for (std::size_t i = 0; i < buffer_.size(); i += 64) sum += buffer_[i]++;
    gSink = gSink + sum;
  }

 private:
  std::vector<unsigned char> buffer_;
};

void Touch(Buffers& b) {
  unsigned sum = 0;
  for (unsigned char c : b.key) sum += c;
  for (std::size_t i = 0; i < b.input.size(); i += 64) sum += b.input[i] + b.output[i];
  gSink = gSink + sum;
}

// Calls in a batch that takes about `sampleMs`, found once per case and side.
long Calibrate(Side fn, Buffers& b, double sampleMs) {
  long calls = 1;
  for (;;) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) fn(b);
    const double ns = NsSince(start);
    if (ns > sampleMs * 1e6 / 4 || calls > (1L << 26)) {
      return std::max(1L, static_cast<long>(static_cast<double>(calls) * sampleMs * 1e6 / ns));
    }
    calls *= 2;
  }
}

double HotSample(Side fn, Buffers& b, long calls) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) fn(b);
  return NsSince(start) / static_cast<double>(calls);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const auto low = static_cast<std::size_t>(at);
  const std::size_t high = std::min(low + 1, v.size() - 1);
  return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The median of single cold calls, less the median cost of timing nothing after a flush.
double ColdSample(Side fn, Buffers& b, Evictor& evictor, int calls) {
  std::vector<double> call, empty;
  for (int i = 0; i < calls; ++i) {
    evictor.Run();
    Touch(b);
    auto start = Clock::now();
    empty.push_back(NsSince(start));
    evictor.Run();
    Touch(b);
    start = Clock::now();
    fn(b);
    call.push_back(NsSince(start));
  }
  return std::max(1.0, Median(call) - Median(empty));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  double sampleMs = 2;
  int coldCalls = 15;
  std::size_t evictMiB = 64;
  std::string tsvPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "des_bench: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--rounds") {
      rounds = std::max(1, std::atoi(value()));
    } else if (arg == "--sample-ms") {
      sampleMs = std::max(0.1, std::atof(value()));
    } else if (arg == "--cold-calls") {
      coldCalls = std::max(1, std::atoi(value()));
    } else if (arg == "--evict-mib") {
      evictMiB = static_cast<std::size_t>(std::max(1, std::atoi(value())));
    } else if (arg == "--tsv") {
      tsvPath = value();
    } else {
      std::fprintf(stderr,
                   "usage: des_bench [--rounds N] [--sample-ms MS] [--cold-calls N] "
                   "[--evict-mib N] [--tsv FILE]\n");
      return arg == "--help" ? 0 : 2;
    }
  }

  std::vector<Buffers> buffers;
  for (const Case& c : kCases) buffers.emplace_back(c.bytes);
  Evictor evictor(evictMiB << 20);
  long calls[kCaseCount][2] = {};
  for (std::size_t k = 0; k < kCaseCount; ++k) {
    for (int side = 0; side < kSides; ++side) {
      if (!kCases[k].cold) calls[k][side] = Calibrate(SideFn(side), buffers[k], sampleMs);
    }
  }

  // ns[case][side][round]
  std::vector<double> ns[kCaseCount][2];
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < kCaseCount; ++k) {
      for (int turn = 0; turn < kSides; ++turn) {
        const int side = (turn + round) % kSides;
        const Side fn = SideFn(side);
        ns[k][side].push_back(kCases[k].cold ? ColdSample(fn, buffers[k], evictor, coldCalls)
                                             : HotSample(fn, buffers[k], calls[k][side]));
      }
    }
  }

  if (kSides == 2) {
    std::printf(
        "%d rounds; per round every case on both sides, the first side alternating; "
        "cold: %d calls a round, %zu MiB walked before each.\n",
        rounds, coldCalls, evictMiB);
  } else {
    std::printf("%d rounds, our side alone; cold: %d calls a round, %zu MiB walked before each.\n",
                rounds, coldCalls, evictMiB);
  }
  std::printf("%-9s %12s %9s", "case", "ZELMAR32 ns", "MB/s");
  if (kSides == 2) {
    std::printf(" %12s %9s  %s", "OpenSSL ns", "MB/s", "ratio: median (p25-p75, min-max)");
  }
  std::printf("\n");
  for (std::size_t k = 0; k < kCaseCount; ++k) {
    const double ours = Median(ns[k][0]);
    std::printf("%-9s %12.1f %9.1f", kCases[k].name, ours,
                static_cast<double>(kCases[k].bytes) / ours * 1e3);
    if (kSides == 2) {
      std::vector<double> ratios;
      for (int r = 0; r < rounds; ++r) ratios.push_back(ns[k][1][r] / ns[k][0][r]);
      const double theirs = Median(ns[k][1]);
      std::printf(" %12.1f %9.1f  %.3fx (%.3f-%.3f, %.3f-%.3f)", theirs,
                  static_cast<double>(kCases[k].bytes) / theirs * 1e3, Median(ratios),
                  Quantile(ratios, 0.25), Quantile(ratios, 0.75),
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("\n");
  }

  if (!tsvPath.empty()) {
    FILE* tsv = std::fopen(tsvPath.c_str(), "w");
    if (tsv == nullptr) {
      std::fprintf(stderr, "des_bench: cannot write %s\n", tsvPath.c_str());
      return 2;
    }
    std::fprintf(tsv, "# round\tcase\tbytes\tside\tns_per_call\n");
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < kCaseCount; ++k) {
        for (int side = 0; side < kSides; ++side) {
          std::fprintf(tsv, "%d\t%s\t%zu\t%s\t%.2f\n", r, kCases[k].name, kCases[k].bytes,
                       SideName(side), ns[k][side][static_cast<std::size_t>(r)]);
        }
      }
    }
    std::fclose(tsv);
  }
  return 0;
}
