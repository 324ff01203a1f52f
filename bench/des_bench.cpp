// IC_Encrypt against OpenSSL's DES_set_key_unchecked + DES_ecb_encrypt: the same work (a new
// key schedule on every call, then ECB over the buffer), in one process and one run. Prints
// the throughput ratio per buffer size at the end.
// By default every case runs 9 times, the runs of all cases shuffled together so that a
// slower stretch of a shared machine hits both sides alike; the ratios use the medians.
//   des_bench [--benchmark_repetitions=N ...]   (given flags override the defaults)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// OpenSSL's classic DES calls are deprecated in 3.0; they are the yardstick here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "zelmar32.h"

namespace {

// 64 KiB is one block more than a call takes (its length is 16 bits): the largest call,
// 65528 bytes, stands for it.
constexpr int kSizes[] = {8, 64, 1024, 65528};

struct Buffers {
  explicit Buffers(std::size_t n) : input(n), output(n) {
    for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  std::vector<unsigned char> input, output;
};

// Each call gets a different key, as callers with many keys would.
void NextKey(unsigned char* key) {
  for (int i = 0; i < 8; ++i) {
    if (++key[i] != 0) break;
  }
}

void BM_IcEncrypt(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (auto _ : state) {
    NextKey(key);
    benchmark::DoNotOptimize(IC_Encrypt(key, b.input.data(), static_cast<int>(n), b.output.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSsl(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Buffers b(n);
  DES_cblock key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  for (auto _ : state) {
    NextKey(key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    for (std::size_t at = 0; at < n; at += 8) {
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(&b.input[at]),
                      reinterpret_cast<DES_cblock*>(&b.output[at]), &schedule, DES_ENCRYPT);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The console output as usual, and the bytes per second of every run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the size; otherwise the single run.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      const int size = std::stoi(run.run_name.args);
      if (run.run_type == Run::RT_Aggregate || !medians_.count({name, size})) {
        rates_[{name, size}] = it->second.value;
        if (run.run_type == Run::RT_Aggregate) medians_[{name, size}] = true;
      }
    }
  }

  void PrintRatios() const {
    std::printf("\n%8s %16s %16s %13s %13s %7s\n", "bytes", "IC_Encrypt MB/s", "OpenSSL MB/s",
                "IC_Encrypt ns", "OpenSSL ns", "ratio");
    for (const int size : kSizes) {
      const auto ours = rates_.find({"BM_IcEncrypt", size});
      const auto theirs = rates_.find({"BM_OpenSsl", size});
      if (ours == rates_.end() || theirs == rates_.end()) continue;
      std::printf("%8d %16.1f %16.1f %13.0f %13.0f %6.2fx\n", size, ours->second / 1e6,
                  theirs->second / 1e6, size / ours->second * 1e9, size / theirs->second * 1e9,
                  ours->second / theirs->second);
    }
  }

 private:
  std::map<std::pair<std::string, int>, double> rates_;
  std::map<std::pair<std::string, int>, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved by size, so both sides of a ratio run close together in time.
  for (const int size : kSizes) {
    benchmark::RegisterBenchmark("BM_IcEncrypt", BM_IcEncrypt)->Arg(size);
    benchmark::RegisterBenchmark("BM_OpenSsl", BM_OpenSsl)->Arg(size);
  }
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=9";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
