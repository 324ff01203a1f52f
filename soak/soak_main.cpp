// The soak as a program: runs the call mix on each card for a number of calls or a stretch of
// real time, prints the report table, and fails when an invariant broke. --threads T runs
// every card T times, with seeds S to S+T-1, each run on a thread of its own.
//   zelmar-soak [--seconds N] [--ops N] [--seed S] [--threads T] [--card NAME]...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reader/card.h"
#include "soak.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
  using namespace zelmar;
#if defined(__GLIBC__)
  // One malloc arena for every thread: glibc otherwise hands a contended thread an arena of
  // its own now and then, and the peak then climbs for the allocator's sake, hiding whether
  // the run's own records stay bounded.
  ::mallopt(M_ARENA_MAX, 1);
#endif
  double seconds = 0;
  std::size_t ops = 0;
  std::uint64_t seed = 1;
  unsigned threads = 1;
  std::vector<reader::CardType> cards;
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr && arg != "--help") {
      std::fprintf(stderr, "%s needs a value\n", arg.c_str());
      return 2;
    }
    if (arg == "--seconds") {
      seconds = std::atof(value);
    } else if (arg == "--ops") {
      ops = std::strtoull(value, nullptr, 10);
    } else if (arg == "--seed") {
      seed = std::strtoull(value, nullptr, 10);
    } else if (arg == "--threads") {
      threads = static_cast<unsigned>(std::max(1, std::atoi(value)));
    } else if (arg == "--card") {
      const auto type = reader::CardTypeFromName(value);
      if (!type) {
        std::fprintf(stderr, "unknown card %s\n", value);
        return 2;
      }
      cards.push_back(*type);
    } else {
      std::fprintf(
          stderr,
          "usage: zelmar-soak [--seconds N] [--ops N] [--seed S] [--threads T] [--card NAME]...\n");
      return arg == "--help" ? 0 : 2;
    }
  }
  if (ops == 0 && seconds <= 0) ops = 400;
  if (cards.empty()) {
    cards = {reader::CardType::kEeprom32, reader::CardType::kEeprom8, reader::CardType::kFlash264,
             reader::CardType::kSle4442,  reader::CardType::kSle4428, reader::CardType::k102,
             reader::CardType::k1604,     reader::CardType::k4406};
  }

  // Every card of every seed runs at once on a thread of its own, for the whole time: the
  // process does the same mix from its first minute to its last, so its memory at the end
  // is comparable with its memory early on. Runs share nothing.
  std::vector<soak::RunConfig> configs;
  for (unsigned t = 0; t < threads; ++t) {
    for (const reader::CardType card : cards) {
      soak::RunConfig c;
      c.card = card;
      c.seed = seed + t;
      c.ops = ops;
      c.wallSeconds = seconds;
      c.name = reader::CardTypeName(card);
      if (threads > 1) c.name += '/' + std::to_string(t);
      configs.push_back(c);
    }
  }
  std::vector<soak::RunReport> reports(configs.size());
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    workers.emplace_back([&, i] { reports[i] = soak::Run(configs[i]); });
  }
  for (auto& w : workers) w.join();
  soak::PrintReport(stdout, reports);
  for (const auto& r : reports) {
    if (!r.Clean()) {
      std::printf("\nAN INVARIANT BROKE (see above)\n");
      return 1;
    }
  }
  std::printf("\nevery invariant held\n");
  return 0;
}
