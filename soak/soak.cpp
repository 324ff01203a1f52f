// The report of a set of runs: one table of the runs, one of their call classes, the faults.
#include "soak/soak.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace zelmar::soak {

void PrintReport(std::FILE* out, const std::vector<RunReport>& runs) {
  std::fprintf(out, "\n%-11s %5s %-8s %7s %7s %6s %11s %11s %5s %7s %11s %7s %5s %16s %7s\n", "run",
               "seed", "card", "calls", "ok", "faults", "false ok", "out of", "value", "torn",
               "other", "done,", "sent", "worst call", "line");
  std::fprintf(out, "%-11s %5s %-8s %7s %7s %6s %11s %11s %7s %7s %11s %7s %5s %16s %7s\n", "", "",
               "", "", "", "", "(proven)", "range (p.)", "up (p.)", "lost", "lost (u.)", "failed",
               "twice", "ms / bound ms", "hours");
  FaultCounts all{};
  for (const RunReport& r : runs) {
    std::size_t faults = 0;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
      faults += r.faults[i];
      all[i] += r.faults[i];
    }
    char falseOk[32], range[32], worst[40], other[48];
    std::snprintf(other, sizeof other, "%llu (%llu)",
                  static_cast<unsigned long long>(r.unitsGoneInFailures),
                  static_cast<unsigned long long>(r.unitsGoneUndetectable));
    std::snprintf(falseOk, sizeof falseOk, "%zu (%zu)", r.falseSuccess, r.falseSuccessUndetectable);
    char up[32];
    std::snprintf(up, sizeof up, "%zu (%zu)", r.valueIncreases, r.valueIncreasesProven);
    std::snprintf(range, sizeof range, "%zu (%zu)", r.outOfRange, r.outOfRangeUndetectable);
    std::snprintf(worst, sizeof worst, "%llu / %llu",
                  static_cast<unsigned long long>(r.worstUs / 1000),
                  static_cast<unsigned long long>(r.worstBoundUs / 1000));
    std::fprintf(
        out, "%-11s %5llu %-8s %7zu %7zu %6zu %11s %11s %7s %7llu %11s %7zu %5zu %16s %7.1f\n",
        r.name.c_str(), static_cast<unsigned long long>(r.seed), r.card.c_str(), r.ops, r.succeeded,
        faults, falseOk, range, up, static_cast<unsigned long long>(r.unitsLostByTears), other,
        r.doneButFailed, r.repeatedWrites, worst, r.virtualSeconds / 3600);
  }
  std::fprintf(out, "\n%-11s %-22s %8s %8s %11s %11s %6s %18s\n", "run", "call class", "calls",
               "ok", "false ok", "out of", "broken", "worst ms / bound");
  std::fprintf(out, "%-11s %-22s %8s %8s %11s %11s %6s %18s\n", "", "", "", "", "(proven)",
               "range (p.)", "", "");
  for (const RunReport& r : runs) {
    for (const auto& [name, row] : r.rows) {
      char falseOk[32], range[32], worst[48];
      std::snprintf(falseOk, sizeof falseOk, "%zu (%zu)", row.falseSuccess, row.falseSuccessProven);
      std::snprintf(range, sizeof range, "%zu (%zu)", row.outOfRange, row.outOfRangeProven);
      std::snprintf(worst, sizeof worst, "%.1f / %.1f", static_cast<double>(row.worstUs) / 1000,
                    static_cast<double>(row.worstBoundUs) / 1000);
      std::fprintf(out, "%-11s %-22s %8zu %8zu %11s %11s %6zu %18s\n", r.name.c_str(), name.c_str(),
                   row.calls, row.succeeded, falseOk, range, row.broken, worst);
    }
  }
  for (const RunReport& r : runs) {
    if (r.doneButFailed == 0) continue;
    std::fprintf(out,
                 "%s: %zu deductions done but reported failed; %zu of them never asked to read the "
                 "counter back: "
                 "%zu after a tear, %zu with a replayed response, %zu after another single bad "
                 "byte (read as a refusal)\n",
                 r.name.c_str(), r.doneButFailed,
                 r.unconfirmedAfterTear + r.unconfirmedProven + r.unconfirmedOther,
                 r.unconfirmedAfterTear, r.unconfirmedProven, r.unconfirmedOther);
  }
  std::fprintf(out, "\nfaults injected by class:");
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    std::fprintf(out, " %s %zu%s", FaultName(static_cast<Fault>(i)), all[i],
                 i + 1 < kFaultCount ? "," : "\n");
  }
  for (const RunReport& r : runs) {
    for (const std::string& p : r.problems)
      std::fprintf(out, "%s: %s\n", r.name.c_str(), p.c_str());
  }
}

}  // namespace zelmar::soak
