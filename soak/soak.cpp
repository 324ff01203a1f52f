/*
 * Drives random card calls through the exported IC_ functions against a simulated reader and then
 * inspects the card itself. Run builds one Soak, whose Go loop sets the wire's fault rate, makes
 * one call through One and repeats until a limit is reached. Checked wraps the call: it snapshots
 * the card, arms reader faults, runs the call, and tests elapsed time, changed bytes and repeated
 * writes. MemoryCall and CounterCall then compare the result with the card's real contents,
 * relying on the undetectable_ and tore_ flags that Checked has just set. PrintReport turns the
 * collected counters into a table.
 */
#include "soak.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "fuzz/link_bounds.h"
#include "reader/cards.h"
#include "reader/reader.h"
#include "sim/sim_line.h"
#include "zelmar32.h"

namespace zelmar::soak {
namespace {

// Takes the byte at index 1 of a frame. Checked accepts changed card bytes only under frames with
// these opcodes, so another command that alters memory must be added here or its changes are
// reported as out of range.
bool WritesCard(std::uint8_t opcode) {
  return opcode == 'W' || opcode == 'w' || opcode == 'E' || opcode == 'P';
}

// Faults after which a frame may pass the 8-bit sum while its bytes are wrong.
bool MayFoolTheChecksum(const FaultCounts& f) {
  // A sum cannot see changes that cancel out: 0x10 0x20 and 0x11 0x1F both add up to 0x30. Kinds
  // not listed count as detectable, so wrong results under them fail the run.
  for (const Fault k : {Fault::kDrop, Fault::kDuplicate, Fault::kBitFlip, Fault::kNoise,
                        Fault::kSumKept, Fault::kStale}) {
    if (f[static_cast<std::size_t>(k)] != 0) return true;
  }
  return false;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Stops after 16 bytes to keep problem lines short; a longer frame ends in "...".
  for (std::size_t i = 0; i < count && i < 16; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (count > 16) text += "...";
  return text;
}

class Soak {
 public:
  // The wire gets a seed derived from the run's seed, so both random streams repeat with it
  // without being the same stream.
  explicit Soak(const RunConfig& config)
      : config_(config),
        rng_(config.seed),
        reader_(config.card),
        wire_(reader_, config.seed ^ 0x5EEDF00Dull),
        line_("SOAK-" + config.name + "-" + std::to_string(config.seed)) {
    wire_.Attach(line_);
    handle_ = line_.Open();
    report_.name = config.name;
    report_.seed = config.seed;
    report_.card = reader::CardTypeName(config.card);
  }
  // The body runs before the members are destroyed, so line_ and wire_ still exist while the port
  // closes. A copied Soak would close the same handle twice, hence no copying.
  ~Soak() { IC_ExitComm(handle_); }
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  RunReport Go() {
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t virtualStart = sim::NowUs();
    for (std::size_t op = 0;; ++op) {
      // A limit of 0 is off; with both off the loop does not end. Time is tested only between
      // calls, so a run can pass wallSeconds by the length of one call.
      if (config_.ops != 0 && op >= config_.ops) break;
      if (config_.wallSeconds > 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() >=
              config_.wallSeconds) {
        break;
      }
      // With the default three rates and 40 calls per phase, calls 0 to 39 use the first rate, 40
      // to 79 the second, 80 to 119 the third, and call 120 starts over. Neither rates nor
      // opsPerPhase may be empty or zero, as both are divisors here.
      wire_.rate = config_.rates[(op / config_.opsPerPhase) % config_.rates.size()];
      One();
      // Raised after the call, so the number Problem prints counts from 0.
      ++report_.ops;
    }
    report_.faults = wire_.TotalFaults();
    report_.virtualSeconds = static_cast<double>(sim::NowUs() - virtualStart) / 1e6;
    return report_;
  }

 private:
  // Uniform in 0 to n - 1. n must be at least 1: for 0 the upper end would wrap to the largest
  // 64-bit number.
  std::uint64_t Below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // A problem in words, with the faults of this call and of the one before it.
  void Problem(const std::string& what) {
    // Only the wording is capped at eight entries; callers raise their counters themselves, so the
    // totals stay complete.
    if (report_.problems.size() >= 8) return;
    const auto names = [](const FaultCounts& f) {
      std::string text;
      for (std::size_t i = 0; i < kFaultCount; ++i) {
        if (f[i] != 0) text += std::string(text.empty() ? "" : ", ") + FaultName(static_cast<Fault>(i));
      }
      return text.empty() ? std::string("none") : text;
    };
    report_.problems.push_back("call " + std::to_string(report_.ops) + ": " + what + " [faults: " +
                               names(wire_.CallFaults()) + "; call before: " + names(previousFaults_) + "]");
  }

  // Reader faults for this call, by its own switches.
  void ArmReaderFaults(bool writes, std::size_t writeBytes) {
    reader::Faults& f = reader_.faults;
    // Fired() is a running count, so its value is kept here and DisarmReaderFaults takes the
    // difference for this call.
    checksumsBefore_ = f.corruptChecksum.Fired();
    busyBefore_ = f.answerRequest.Fired();
    tearsBefore_ = f.tearWrite.Fired();
    // Per-call odds are twenty times the per-byte rate: 0.002 at 1e-4 and 0.2 at 1e-2.
    if (Chance(wire_.rate * 20)) f.corruptChecksum.Next(1 + static_cast<int>(Below(2)));
    if (Chance(wire_.rate * 20)) {
      f.requestAnswer = Chance(0.5) ? 0x82 : 0xAA;
      f.answerRequest.Next(1 + static_cast<int>(Below(2)));
    }
    if (writes && writeBytes > 0 && Chance(wire_.rate * 20)) {
      // The cut point is 0 to writeBytes - 1, always short of the full write. It is set before the
      // tear is armed.
      f.tearAfter = Below(writeBytes);
      f.tearWrite.Next(1);
    }
  }
  // Takes back what did not fire; counts what did.
  void DisarmReaderFaults(bool deduction) {
    reader::Faults& f = reader_.faults;
    // Counts once per firing, so one call can add two. This has to happen before CallFaults() is
    // read for a problem text or for previousFaults_.
    for (int i = f.corruptChecksum.Fired() - checksumsBefore_; i > 0; --i) wire_.Count(Fault::kBadSum);
    for (int i = f.answerRequest.Fired() - busyBefore_; i > 0; --i) wire_.Count(Fault::kBusy);
    tore_ = f.tearWrite.Fired() != tearsBefore_;
    if (tore_) wire_.Count(deduction ? Fault::kTear4406 : Fault::kTear);
    // A fault left armed would fire in a later call and be booked there.
    f.corruptChecksum.Off();
    f.answerRequest.Off();
    f.tearWrite.Off();
  }

  // Runs one call and checks what every call must keep.
  template <typename Call>
  IcResult Checked(std::size_t exchanges, bool writes, std::size_t writeBytes, bool deduction,
                   Call&& call) {
    reader::Card& card = *reader_.GetCard();
    // A full copy, since the library's calls change card.memory in place.
    const reader::Bytes before = card.memory;
    const std::size_t journalBefore = reader_.Journal().size();
    wire_.BeginCall();
    ArmReaderFaults(writes, writeBytes);
    const std::uint64_t start = sim::NowUs();
    const IcResult r = call();
    const auto elapsedMs = static_cast<std::int64_t>((sim::NowUs() - start) / 1000);
    DisarmReaderFaults(deduction);
    // A corrupted byte can also leave the reader with a partial frame that the next call's
    // bytes complete, so the call before counts too.
    undetectable_ = MayFoolTheChecksum(wire_.CallFaults()) || MayFoolTheChecksum(previousFaults_);
    if (r >= 0) ++report_.succeeded;

    const std::int64_t bound = static_cast<std::int64_t>(exchanges) * bounds::kTransactMs + bounds::kSlackMs;
    // Compares elapsed/bound ratios by cross-multiplying, without division. With 200 of 500 ms on
    // record, 300 of 1000 ms gives 150000 against 200000 and does not replace it, though it took
    // longer.
    if (elapsedMs * report_.worstBoundMs > report_.worstMs * bound) {
      report_.worstMs = elapsedMs;
      report_.worstBoundMs = bound;
    }
    if (elapsedMs > bound) {
      ++report_.overBound;
      Problem("took " + std::to_string(elapsedMs) + " ms, bound " + std::to_string(bound));
    }

    // Every changed byte lies inside a write command the library sent in this call.
    const auto& frames = wire_.LibraryFrames();
    for (std::size_t a = 0; a < card.memory.size(); ++a) {
      if (card.memory[a] == before[a]) continue;
      const bool covered = std::any_of(frames.begin(), frames.end(), [a](const Bytes& f) {
        if (f.size() < 5 || !WritesCard(f[1])) return false;
        // The address is stored low byte first, and five bytes of the frame are not data. A 9-byte
        // frame with 0x10 and 0x01 here covers the four bytes 272 to 275.
        const std::size_t at = f[2] | (f[3] << 8);
        return a >= at && a < at + (f.size() - 5);
      });
      if (!covered) {
        if (undetectable_) {
          ++report_.outOfRangeUndetectable;
        } else {
          ++report_.outOfRange;
          Problem("byte " + std::to_string(a) + " changed outside the library's writes");
        }
      }
    }
    // The reader carried out no changing command twice in one call.
    const auto& journal = reader_.Journal();
    for (std::size_t i = journalBefore; i < journal.size(); ++i) {
      // Commands that altered nothing are skipped, as repeating them does no harm. Pairs are
      // counted, so three equal entries add three.
      if (journal[i].changes.empty()) continue;
      for (std::size_t j = i + 1; j < journal.size(); ++j) {
        if (!journal[j].changes.empty() && journal[j].frame == journal[i].frame) {
          ++report_.repeatedWrites;
          Problem("the reader carried out a write twice: " + Hex(journal[i].frame.data(), journal[i].frame.size()));
        }
      }
    }
    // No changing command sent twice in one call.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].size() < 5 || !WritesCard(frames[i][1])) continue;
      for (std::size_t j = i + 1; j < frames.size(); ++j) {
        if (frames[j] == frames[i]) {
          ++report_.repeatedWrites;
          Problem("write frame sent twice: " + Hex(frames[i].data(), frames[i].size()));
        }
      }
    }
    // Moved on last, because the problem texts above still name the faults of the call before.
    previousFaults_ = wire_.CallFaults();
    return r;
  }

  // Call only after Checked, which sets undetectable_ for the call being judged. The undetectable
  // count does not make Clean() false.
  void FalseSuccess(const std::string& what) {
    if (undetectable_) {
      ++report_.falseSuccessUndetectable;
    } else {
      ++report_.falseSuccess;
      Problem(what);
    }
  }

  void One() {
    if (config_.card == reader::CardType::k4406) {
      CounterCall();
    } else {
      MemoryCall();
    }
  }

  void MemoryCall() {
    reader::Card& card = *reader_.GetCard();
    const std::size_t size = card.memory.size();
    // Mostly 1 to 64 bytes, but one time in five up to 700, which needs several exchanges: a
    // 700-byte read or write takes three.
    const std::size_t count = 1 + Below(std::min<std::size_t>(size, Chance(0.2) ? 700 : 64));
    // Keeps the whole range on the card: with 1000 bytes and a count of 64, the address is 0 to
    // 936.
    const std::size_t address = Below(size - count + 1);
    const int a = static_cast<int>(address);
    const int n = static_cast<int>(count);
    switch (Below(4)) {
      case 0: {
        std::vector<std::uint8_t> buffer(count);
        // Rounds up to blocks of 256 bytes: 256 needs one exchange, 257 needs two. Writes below
        // round up to blocks of 250.
        const IcResult r = Checked((count + 255) / 256, false, 0, false,
                                   [&] { return IC_Read(handle_, a, n, buffer.data()); });
        if (r == 0 && !std::equal(buffer.begin(), buffer.end(), card.memory.begin() + a)) {
          FalseSuccess("IC_Read(" + std::to_string(a) + ", " + std::to_string(n) + ") returned bytes the card does not hold");
        }
        break;
      }
      case 1: {
        // Exactly two characters per byte, with no room for a terminating zero. The comparison
        // expects upper-case digits.
        std::vector<char> text(2 * count);
        const IcResult r = Checked((count + 255) / 256, false, 0, false,
                                   [&] { return IC_Read_Hex(handle_, a, n, text.data()); });
        const std::string want = HexAll(card.memory.data() + a, count);
        if (r == 0 && std::string(text.begin(), text.end()) != want) {
          FalseSuccess("IC_Read_Hex(" + std::to_string(a) + ", " + std::to_string(n) + ") returned text the card does not hold");
        }
        break;
      }
      case 2: {
        std::vector<std::uint8_t> data(count);
        for (auto& b : data) b = static_cast<std::uint8_t>(Below(256));
        const IcResult r = Checked((count + 249) / 250, true, count, false,
                                   [&] { return IC_Write(handle_, a, n, data.data()); });
        if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + a)) {
          FalseSuccess("IC_Write(" + std::to_string(a) + ", " + std::to_string(n) + ") reported done; the card holds other bytes");
        }
        break;
      }
      default: {
        const std::size_t hexCount = std::min<std::size_t>(count, 2048);
        std::vector<std::uint8_t> data(hexCount);
        for (auto& b : data) b = static_cast<std::uint8_t>(Below(256));
        std::string text = HexAll(data.data(), hexCount);
        // Mixes upper and lower case within one text, so both must be accepted. The check
        // afterwards uses data, not the text.
        for (char& c : text) {
          if (Chance(0.5)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const IcResult r = Checked((hexCount + 249) / 250, true, hexCount, false, [&] {
          return IC_Write_Hex(handle_, a, static_cast<int>(hexCount), text.data());
        });
        if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + a)) {
          FalseSuccess("IC_Write_Hex(" + std::to_string(a) + ", " + std::to_string(hexCount) + ") reported done; the card holds other bytes");
        }
        break;
      }
    }
  }

  void CounterCall() {
    auto& card = reader_.CardAs<reader::Card4406>();
    // A card near empty is swapped for a full one (out of band, as a new card would be).
    if (card.Value() < 64) {
      // Done before the value is read and before Checked takes its snapshot, so the refill counts
      // neither as a value increase nor as a stray change.
      std::fill_n(card.memory.begin() + reader::Card4406::kCounterAddress, reader::Card4406::kStages, 0xFF);
    }
    const std::uint32_t before = card.Value();
    switch (Below(4)) {
      case 0:
      case 1: {
        // Amounts mostly within the balance, some just past it.
        const std::uint32_t amount = Chance(0.1) ? before + 1 + static_cast<std::uint32_t>(Below(100))
                                                 : static_cast<std::uint32_t>(Below(std::min<std::uint32_t>(before, 4000) + 1));
        const IcResult r = Checked(2, true, 5, true, [&] { return IC_DEValue(handle_, static_cast<int>(amount)); });
        const std::uint32_t after = card.Value();
        if (after > before) {
          ++report_.valueIncreases;
          Problem("value went up from " + std::to_string(before) + " to " + std::to_string(after));
        }
        // Adding instead of subtracting avoids wrapping below zero. An amount above the balance
        // can never satisfy this, so a success there is flagged too.
        if (r == 0 && after + amount != before) {
          FalseSuccess("IC_DEValue(" + std::to_string(amount) + ") on " + std::to_string(before) + " left " + std::to_string(after));
        }
        if (r != 0 && after < before) {
          // The write may have reached the card whole while its reply was lost: the amount
          // went as asked. Anything else that went is lost.
          if (before - after == amount) {
            ++report_.doneButFailed;
          } else if (tore_) {
            // With 500 on the card and 120 asked for, 380 left counts as done but failed, while
            // 450 left books 50 units here. A tear takes precedence over undetectable corruption.
            report_.unitsLostByTears += before - after;
          } else if (undetectable_) {
            report_.unitsGoneUndetectable += before - after;
          } else {
            report_.unitsGoneInFailures += before - after;
            Problem("IC_DEValue(" + std::to_string(amount) + ") on " + std::to_string(before) + " failed with " +
                    std::to_string(r) + " and left " + std::to_string(after));
          }
        }
        break;
      }
      case 2: {
        const IcResult r = Checked(1, false, 0, false, [&] { return IC_RValue(handle_); });
        // Only -1 to -255 count as errors. Other results are compared by their low 16 bits, so
        // 40000 matches whether it arrives as 40000 or as -25536.
        const bool failed = r < 0 && r >= -255;
        if (!failed && static_cast<std::uint16_t>(r) != static_cast<std::uint16_t>(before)) {
          FalseSuccess("IC_RValue gave " + std::to_string(static_cast<std::uint16_t>(r)) + ", the card holds " + std::to_string(before));
        }
        break;
      }
      default: {
        std::uint8_t bytes[5] = {};
        const IcResult r = Checked(1, false, 0, false, [&] { return IC_Read(handle_, 8, 5, bytes); });
        if (r == 0 && !std::equal(bytes, bytes + 5, card.memory.begin() + 8)) {
          FalseSuccess("IC_Read of the counter returned bytes the card does not hold");
        }
        break;
      }
    }
  }

  // Unlike Hex, converts the full length, because its result is compared or sent rather than
  // printed.
  static std::string HexAll(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
      text[2 * i] = kDigits[bytes[i] >> 4];
      text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
  }

  RunConfig config_;
  // Source of the call mix and the reader faults. An added or removed draw shifts all later
  // choices, so the same seed then gives a different run.
  std::mt19937_64 rng_;
  // Declared before wire_, which is constructed from it; members are initialised in this order.
  reader::Reader reader_;
  FaultWire wire_;
  sim::SimLine line_;
  ReaderHandle handle_ = -1;
  RunReport report_;
  int checksumsBefore_ = 0;
  int busyBefore_ = 0;
  int tearsBefore_ = 0;
  bool tore_ = false;
  bool undetectable_ = false;
  // Starts at zero, so the first call has no earlier faults to excuse it.
  FaultCounts previousFaults_{};
};

}  // namespace

RunReport Run(const RunConfig& config) {
  // Destroyed on return, after the report has been copied out, which closes the port.
  auto soak = std::make_unique<Soak>(config);
  return soak->Go();
}

// Both heading rows and the data row share the same column widths; change all three formats
// together.
void PrintReport(std::FILE* out, const std::vector<RunReport>& runs) {
  std::fprintf(out, "\n%-11s %5s %-8s %7s %7s %6s %11s %11s %5s %7s %11s %7s %5s %16s %7s\n", "run", "seed",
               "card", "calls", "ok", "faults", "false ok", "out of", "value", "torn", "other", "done,", "sent",
               "worst call", "line");
  std::fprintf(out, "%-11s %5s %-8s %7s %7s %6s %11s %11s %5s %7s %11s %7s %5s %16s %7s\n", "", "", "", "", "",
               "", "(undet.)", "range (u.)", "up", "lost", "lost (u.)", "failed", "twice", "ms / bound ms", "hours");
  FaultCounts all{};
  for (const RunReport& r : runs) {
    std::size_t faults = 0;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
      faults += r.faults[i];
      all[i] += r.faults[i];
    }
    char falseOk[32], range[32], worst[40], other[48];
    // Numbers in parentheses are the cases with undetectable corruption, which do not fail a run.
    std::snprintf(other, sizeof other, "%llu (%llu)", static_cast<unsigned long long>(r.unitsGoneInFailures),
                  static_cast<unsigned long long>(r.unitsGoneUndetectable));
    std::snprintf(falseOk, sizeof falseOk, "%zu (%zu)", r.falseSuccess, r.falseSuccessUndetectable);
    std::snprintf(range, sizeof range, "%zu (%zu)", r.outOfRange, r.outOfRangeUndetectable);
    std::snprintf(worst, sizeof worst, "%lld / %lld", static_cast<long long>(r.worstMs),
                  static_cast<long long>(r.worstBoundMs));
    // The last column is simulated line time in hours, not real time.
    std::fprintf(out, "%-11s %5llu %-8s %7zu %7zu %6zu %11s %11s %5zu %7llu %11s %7zu %5zu %16s %7.1f\n",
                 r.name.c_str(), static_cast<unsigned long long>(r.seed), r.card.c_str(), r.ops, r.succeeded,
                 faults, falseOk, range, r.valueIncreases, static_cast<unsigned long long>(r.unitsLostByTears),
                 other, r.doneButFailed, r.repeatedWrites,
                 worst, r.virtualSeconds / 3600);
  }
  std::fprintf(out, "\nfaults injected by class:");
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    std::fprintf(out, " %s %zu%s", FaultName(static_cast<Fault>(i)), all[i], i + 1 < kFaultCount ? "," : "\n");
  }
  for (const RunReport& r : runs) {
    for (const std::string& p : r.problems) std::fprintf(out, "%s: %s\n", r.name.c_str(), p.c_str());
  }
}

}  // namespace zelmar::soak
