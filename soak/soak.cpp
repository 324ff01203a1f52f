#include "soak.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/link_limits.h"
#include "sim/link_timeline.h"
#include "sim/sim_line.h"
#include "src/cards/card_facts.h"
#include "zelmar32.h"

namespace zelmar::soak {
namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < count && i < 16; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (count > 16) text += "...";
  return text;
}

class Soak {
 public:
  explicit Soak(const RunConfig& config)
      : config_(config),
        rng_(config.seed),
        reader_(config.card),
        wire_(reader_, config.seed ^ 0x5EEDF00Dull),
        line_("SOAK-" + config.name + "-" + std::to_string(config.seed)) {
    wire_.Attach(line_);
    timeline_.Attach(line_);
    handle_ = line_.Open();
    report_.name = config.name;
    report_.seed = config.seed;
    report_.card = reader::CardTypeName(config.card);
    slots_ = SlotsOf(config.card);
    codeCard_ = !slots_.empty();
    flash_ = dynamic_cast<reader::FlashCard*>(reader_.GetCard());
  }
  ~Soak() { IC_ExitComm(handle_); }
  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  RunReport Go() {
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t virtualStart = sim::NowUs();
    for (std::size_t op = 0;; ++op) {
      if (config_.ops != 0 && op >= config_.ops) break;
      if (config_.wallSeconds > 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() >=
              config_.wallSeconds) {
        break;
      }
      wire_.rate = config_.rates[(op / config_.opsPerPhase) % config_.rates.size()];
      One();
      ++report_.ops;
    }
    report_.faults = wire_.TotalFaults();
    report_.virtualSeconds = static_cast<double>(sim::NowUs() - virtualStart) / 1e6;
    return report_;
  }

 private:
  std::uint64_t Below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // A problem in words, with the faults of this call and of the one before it.
  void Problem(const std::string& what) {
    if (report_.problems.size() >= 12) return;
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
    checksumsBefore_ = f.corruptChecksum.Fired();
    busyBefore_ = f.answerRequest.Fired();
    tearsBefore_ = f.tearWrite.Fired();
    shortBefore_ = f.shortReply.Fired();
    if (Chance(wire_.rate * 20)) f.shortReply.Next(1);
    // A step answered just inside or just past the link's limit for it.
    slowBefore_ = 0;
    for (const auto& d : f.delay) slowBefore_ += d.when.Fired();
    if (Chance(wire_.rate * 20)) {
      static constexpr std::uint64_t kNearLimitMs[4][2] = {{490, 510}, {990, 1010}, {14990, 15010}, {5990, 6010}};
      const std::size_t step = Below(4);
      f.Delay(static_cast<reader::Step>(step), kNearLimitMs[step][Below(2)] * 1000, 1);
    }
    if (Chance(wire_.rate * 20)) f.corruptChecksum.Next(1 + static_cast<int>(Below(2)));
    if (Chance(wire_.rate * 20)) {
      f.requestAnswer = Chance(0.5) ? 0x82 : 0xAA;
      f.answerRequest.Next(1 + static_cast<int>(Below(2)));
    }
    if (writes && writeBytes > 0 && Chance(wire_.rate * 20)) {
      f.tearAfter = Below(writeBytes);
      f.tearWrite.Next(1);
    }
  }
  // Takes back what did not fire; counts what did.
  void DisarmReaderFaults(bool deduction) {
    reader::Faults& f = reader_.faults;
    for (int i = f.corruptChecksum.Fired() - checksumsBefore_; i > 0; --i) wire_.Count(Fault::kBadSum);
    for (int i = f.answerRequest.Fired() - busyBefore_; i > 0; --i) wire_.Count(Fault::kBusy);
    for (int i = f.shortReply.Fired() - shortBefore_; i > 0; --i) wire_.Count(Fault::kShort);
    int slow = -slowBefore_;
    for (auto& d : f.delay) {
      slow += d.when.Fired();
      d.when.Off();
    }
    for (; slow > 0; --slow) wire_.Count(Fault::kSlowReader);
    f.shortReply.Off();
    tore_ = f.tearWrite.Fired() != tearsBefore_;
    if (tore_) wire_.Count(deduction ? Fault::kTear4406 : Fault::kTear);
    f.corruptChecksum.Off();
    f.answerRequest.Off();
    f.tearWrite.Off();
  }

  // Runs one call and checks what every call must keep.
  template <typename Call>
  IcResult Checked(const char* callClass, bool writes, std::size_t writeBytes, bool deduction, Call&& call) {
    reader::Card& card = *reader_.GetCard();
    // One buffer for the run, not a card-sized allocation per call.
    memoryBefore_.assign(card.memory.begin(), card.memory.end());
    const reader::Bytes& before = memoryBefore_;
    const std::size_t flashPageBefore = flash_ != nullptr ? flash_->SelectedPage() : 0;
    if (codeCard_) TakeCodeSnapshot();
    // Records are per call: what the invariants need, and no more.
    reader_.ClearRecords();
    line_.ClearRecord();
    const std::size_t journalBefore = 0;
    previousFaults_ = wire_.CallFaults();
    wire_.BeginCall();
    ArmReaderFaults(writes, writeBytes);
    const std::uint64_t start = sim::NowUs();
    timeline_.BeginCall();
    const IcResult r = call();
    lastResult_ = r;
    const std::uint64_t elapsedUs = sim::NowUs() - start;
    const FaultCounts& faults = wire_.CallFaults();
    timeline_.EndCall(sim::NowUs(), faults[static_cast<std::size_t>(Fault::kReadError)] != 0 ||
                                        faults[static_cast<std::size_t>(Fault::kEndOfFile)] != 0);
    DisarmReaderFaults(deduction);
    undetectableKnown_ = false;
    row_ = &report_.rows[callClass];
    ++row_->calls;
    if (r >= 0) {
      ++report_.succeeded;
      ++row_->succeeded;
    }

    const std::uint64_t bound = timeline_.CallBoundUs();
    if (elapsedUs * report_.worstBoundUs > report_.worstUs * bound) {
      report_.worstUs = elapsedUs;
      report_.worstBoundUs = bound;
      report_.worstClass = callClass;
    }
    if (elapsedUs * row_->worstBoundUs > row_->worstUs * bound) {
      row_->worstUs = elapsedUs;
      row_->worstBoundUs = bound;
    }
    if (elapsedUs > bound + sim::limits::kTickMs * 1000) {
      ++report_.overBound;
      if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
        std::fprintf(stderr, "over bound: %s %llu > %llu\n", callClass, static_cast<unsigned long long>(elapsedUs), static_cast<unsigned long long>(bound));
        for (const auto& b : line_.HostBytes()) std::fprintf(stderr, "  host %02X at %llu\n", b.byte, static_cast<unsigned long long>(b.atUs - start));
        std::fprintf(stderr, "  read: %s\n", timeline_.Reads(start).c_str());
      }
      Problem(std::string(callClass) + " took " + std::to_string(elapsedUs) + " us, its path's bound " + std::to_string(bound));
    }
    if (!timeline_.Violations().empty() && std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
      std::fprintf(stderr, "%s: %s\n  read:", callClass, timeline_.Violations().front().c_str());
      std::fprintf(stderr, " %s\n  host:", timeline_.Reads(start).c_str());
      for (const auto& b : line_.HostBytes()) std::fprintf(stderr, " %02X@%llu", b.byte, static_cast<unsigned long long>(b.atUs - start));
      std::fprintf(stderr, "\n");
    }
    for (const std::string& v : timeline_.Violations()) {
      ++report_.linkRules;
      Problem(std::string(callClass) + ": the link " + v);
    }

    // Every changed byte lies inside a write command the library sent in this call (flash
    // writes land in the page the library selected; a code check may change its counter).
    const auto& frames = wire_.LibraryFrames();
    const auto covered = WrittenRanges(frames, flashPageBefore);
    const bool checkedCode = std::any_of(frames.begin(), frames.end(), [](const Bytes& f) { return f.size() > 1 && f[1] == 'S'; });
    for (std::size_t a = 0; a < card.memory.size(); ++a) {
      if (card.memory[a] == before[a]) continue;
      if (checkedCode && IsCounterAddress(a)) continue;
      const bool inside = std::any_of(covered.begin(), covered.end(), [a](const auto& range) { return a >= range.first && a < range.second; });
      if (!inside) {
        if (Undetectable()) {
          ++row_->outOfRangeProven;
          ++report_.outOfRangeUndetectable;
        } else {
          ++report_.outOfRange;
          ++row_->outOfRange;
          Problem(std::string(callClass) + ": byte " + std::to_string(a) + " changed outside the library's writes");
          if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr && report_.outOfRange == 1) {
            std::fprintf(stderr, "page before %zu\n", flashPageBefore);
            for (const Bytes& f : frames) std::fprintf(stderr, "  library %s\n", Hex(f.data(), f.size()).c_str());
            for (const auto& e : reader_.Journal()) std::fprintf(stderr, "  reader %s\n", Hex(e.frame.data(), e.frame.size()).c_str());
            std::fprintf(stderr, "  read: %s\n  host:", timeline_.Reads(start).c_str());
            for (const auto& b : line_.HostBytes()) std::fprintf(stderr, " %02X@%llu", b.byte, static_cast<unsigned long long>(b.atUs - start));
            std::fprintf(stderr, "\n");
          }
        }
      }
    }
    if (codeCard_) CheckCodeCard(callClass, r);
    // The reader carried out no changing command twice in one call.
    const auto& journal = reader_.Journal();
    for (std::size_t i = journalBefore; i < journal.size(); ++i) {
      if (journal[i].changes.empty()) continue;
      for (std::size_t j = i + 1; j < journal.size(); ++j) {
        if (!journal[j].changes.empty() && journal[j].frame == journal[i].frame) {
          ++report_.repeatedWrites;
          Problem("the reader carried out a write twice: " + Hex(journal[i].frame.data(), journal[i].frame.size()));
        }
      }
    }
    // No changing command sent twice in one call. (A 102 code change wipes the old code with
    // 0xFF bytes before it writes the new one: a new code of all 0xFF is the same frame.)
    const bool wipesFirst = config_.card == reader::CardType::k102 && std::string(callClass).rfind("code change", 0) == 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].size() < 5 || !reader::op::IsWrite(frames[i][1])) continue;
      if (wipesFirst && std::all_of(frames[i].begin() + 4, frames[i].end() - 1, [](std::uint8_t b) { return b == 0xFF; })) continue;
      for (std::size_t j = i + 1; j < frames.size(); ++j) {
        if (frames[j] == frames[i]) {
          ++report_.repeatedWrites;
          Problem("write frame sent twice: " + Hex(frames[i].data(), frames[i].size()));
        }
      }
    }
    return r;
  }

  // Proven undetectable: the reader carried out a frame the library never sent in this call
  // (it passed the reader's checksum by chance), or the host took a forged or replayed
  // response (see FaultWire) — for a wrong result, one whose data the call returned — or,
  // for a wrong card state, an earlier response was replayed in this call.
  bool Undetectable(const std::uint8_t* got = nullptr, std::size_t count = 0) {
    if (got == nullptr && undetectableKnown_) return undetectable_;
    const auto& frames = wire_.LibraryFrames();
    const bool forgedCommand = std::any_of(reader_.Journal().begin(), reader_.Journal().end(), [&](const reader::JournalEntry& e) {
      return e.acceptance == reader::code::kAccepted && std::none_of(frames.begin(), frames.end(), [&](const Bytes& f) {
        return f.size() == e.frame.size() + 1 && std::equal(e.frame.begin(), e.frame.end(), f.begin());
      });
    });
    // A wrong result needs its own data traced to the forged or replayed frame; a wrong card
    // state may also come from replayed handshake bytes.
    const bool proven = forgedCommand || wire_.ForgedOrReplayedResponse(got, count) ||
                        (got == nullptr && wire_.StaleReplayed()) || AnswerFromElsewhere();
    if (got == nullptr) {
      undetectableKnown_ = true;
      undetectable_ = proven;
    }
    return proven;
  }

  // The library took an answer for a frame the reader never carried out: it went on past
  // the frame, or the call succeeded on it. The answer was the reader's to something else:
  // a bare 0x00 from another step standing in for the acceptance of a page select, card
  // control or fuse (one byte, no checksum), or a whole response to an earlier call's command,
  // still pending in the reader when a byte of this call's frame read to it as its NAK or go-on.
  // A response names no command and no address, so on the line either is the answer itself.
  bool AnswerFromElsewhere() const {
    // Frames and journal in step: a page selected twice in a call is carried out twice.
    const auto& frames = wire_.LibraryFrames();
    const auto& journal = reader_.Journal();
    auto next = journal.begin();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Bytes& f = frames[i];
      if (f.size() < 2) continue;
      const auto carriedOut = std::find_if(next, journal.end(), [&](const reader::JournalEntry& e) {
        return e.acceptance == reader::code::kAccepted && f.size() == e.frame.size() + 1 &&
               std::equal(e.frame.begin(), e.frame.end(), f.begin());
      });
      const bool wentOn = i + 1 < frames.size() || lastResult_ >= 0;
      if (carriedOut == journal.end()) {
        if (wentOn) return true;
        continue;
      }
      next = carriedOut + 1;
    }
    return false;
  }

  // `got`: the bytes the call returned, when it returns any.
  void FalseSuccess(const std::string& what, const std::uint8_t* got = nullptr, std::size_t count = 0) {
    if (Undetectable(got, count)) {
      ++report_.falseSuccessUndetectable;
      ++row_->falseSuccessProven;
    } else {
      ++report_.falseSuccess;
      ++row_->falseSuccess;
      Problem(what);
      if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
        std::fprintf(stderr, "%s\n  read: %s\n  host:", what.c_str(), timeline_.Reads(0).c_str());
        for (const auto& b : line_.HostBytes()) std::fprintf(stderr, " %02X", b.byte);
        std::fprintf(stderr, "\n");
      }
    }
  }

  void One() {
    if (Chance(0.02)) {
      DesCall();
      return;
    }
    switch (config_.card) {
      case reader::CardType::k4406: CounterCall(); break;
      case reader::CardType::kEeprom8:
      case reader::CardType::kEeprom32: EepromCall(); break;
      case reader::CardType::kFlash264: FlashCall(); break;
      default: CodeCall(); break;
    }
  }

  void CounterCall() {
    auto& card = reader_.CardAs<reader::Card4406>();
    // A card near empty is swapped for a full one (out of band, as a new card would be).
    if (card.Value() < 64) {
      std::fill_n(card.memory.begin() + reader::Card4406::kCounterAddress, reader::Card4406::kStages, 0xFF);
    }
    const std::uint32_t before = card.Value();
    switch (Below(5)) {
      case 0:
      case 1: {
        // Amounts mostly within the balance, some just past it.
        const std::uint32_t amount = Chance(0.1) ? before + 1 + static_cast<std::uint32_t>(Below(100))
                                                 : static_cast<std::uint32_t>(Below(std::min<std::uint32_t>(before, 4000) + 1));
        const IcResult r = Checked("IC_DEValue", true, 5, true, [&] { return IC_DEValue(handle_, static_cast<int>(amount)); });
        const std::uint32_t after = card.Value();
        if (after > before && Undetectable()) {
          ++report_.valueIncreasesProven;
        } else if (after > before) {
          ++report_.valueIncreases;
          Problem("value went up from " + std::to_string(before) + " to " + std::to_string(after));
        }
        if (r == 0 && after + amount != before) {
          FalseSuccess("IC_DEValue(" + std::to_string(amount) + ") on " + std::to_string(before) + " left " + std::to_string(after));
        }
        if (r != 0 && after < before) {
          // The write may have reached the card whole while its reply was lost: the amount
          // went as asked. Anything else that went is lost.
          if (before - after == amount) {
            ++report_.doneButFailed;
            // Confirmed by a read of the counter after the write, unless that read failed too:
            // the library must at least have asked to send it.
            const auto& writes = wire_.LibraryWrites();
            const auto lastWrite = std::find_if(writes.rbegin(), writes.rend(), [](const auto& w) { return w.second == 'W'; });
            const bool readBack = std::any_of(writes.rbegin(), lastWrite, [](const auto& w) { return w.first == 0x55; });
            if (readBack) {
              // asked to confirm; the confirming read failed too
            } else if (tore_) {
              ++report_.unconfirmedAfterTear;
            } else if (Undetectable()) {
              ++report_.unconfirmedProven;
            } else {
              ++report_.unconfirmedOther;
              Problem("IC_DEValue(" + std::to_string(amount) + ") took the amount, failed with " + std::to_string(r) +
                      " and never asked the card");
            }
          } else if (tore_) {
            report_.unitsLostByTears += before - after;
          } else if (Undetectable()) {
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
        const IcResult r = Checked("IC_RValue", false, 0, false, [&] { return IC_RValue(handle_); });
        const bool failed = r < 0 && r >= -255;
        if (!failed && static_cast<std::uint16_t>(r) != static_cast<std::uint16_t>(before)) {
          FalseSuccess("IC_RValue gave " + std::to_string(static_cast<std::uint16_t>(r)) + ", the card holds " + std::to_string(before));
        }
        break;
      }
      case 3:
        if (Chance(0.5)) {
          const IcResult r = Checked("IC_ReadCount_4406", false, 0, false, [&] { return IC_ReadCount_4406(handle_); });
          if (r >= 0 && r != std::popcount(static_cast<unsigned>(card.memory[9]))) {
            FalseSuccess("IC_ReadCount_4406 gave " + std::to_string(r) + "; the card's byte 9 has " + std::to_string(std::popcount(static_cast<unsigned>(card.memory[9]))) + " bits");
          }
          break;
        }
        if (Chance(0.2)) {
          // Personalisation ends: the fuse bit goes, the value asked for stays.
          const std::uint32_t figure = before > 4096 ? static_cast<std::uint32_t>(Below(before - 4096)) : 0;
          const IcResult r = Checked("IC_Fuse_4406", true, 5, true, [&] { return IC_Fuse_4406(handle_, static_cast<int>(figure)); });
          if (card.Value() > before && Undetectable()) {
            ++report_.valueIncreasesProven;
          } else if (card.Value() > before) {
            ++report_.valueIncreases;
            Problem("IC_Fuse_4406 raised the value from " + std::to_string(before) + " to " + std::to_string(card.Value()));
          }
          if (r == 0 && (card.Value() != figure || (card.memory[8] & 1) != 0)) {
            FalseSuccess("IC_Fuse_4406(" + std::to_string(figure) + ") reported done; the card holds " + std::to_string(card.Value()));
          }
          break;
        }
        {
          const bool right = Chance(0.7);
          reader::Bytes code = card.secret;
          if (!right) code[Below(3)] ^= static_cast<std::uint8_t>(1 + Below(255));
          const IcResult r = Checked("IC_CheckPass_4406", false, 0, false, [&] { return IC_CheckPass_4406(handle_, code.data()); });
          if (r == 0 && (!right || !card.CodePresented())) FalseSuccess("IC_CheckPass_4406 reported a code accepted that the card did not take");
        }
        break;
      default: {
        std::uint8_t bytes[5] = {};
        const IcResult r = Checked("IC_Read 4406", false, 0, false, [&] { return IC_Read(handle_, 8, 5, bytes); });
        if (r == 0 && !std::equal(bytes, bytes + 5, card.memory.begin() + 8)) {
          FalseSuccess("IC_Read of the counter returned bytes the card does not hold", bytes, 5);
        }
        break;
      }
    }
  }

  // --- Shared by every card ---------------------------------------------------------------

  // The card ranges the library's write commands cover, by the frames it sent.
  std::vector<std::pair<std::size_t, std::size_t>> WrittenRanges(const std::vector<Bytes>& frames, std::size_t page) const {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const Bytes& f : frames) {
      if (f.size() < 5) continue;
      const std::size_t field = f[2] | (f[3] << 8);
      if (flash_ != nullptr && f[1] == 'Q') page = field;
      if (!reader::op::IsWrite(f[1])) continue;
      const std::size_t at = flash_ != nullptr ? page * reader::FlashCard::kPageSize + field : field;
      ranges.emplace_back(at, at + (f.size() - 5));
    }
    return ranges;
  }

  // Reads give the card's bytes, codes hidden until the card's code is presented.
  reader::Bytes Visible(std::size_t address, std::size_t count) {
    reader::Card& card = *reader_.GetCard();
    reader::Bytes out(card.memory.begin() + static_cast<std::ptrdiff_t>(address),
                      card.memory.begin() + static_cast<std::ptrdiff_t>(address + count));
    if (!card.CodePresented()) {
      for (std::size_t i = 0; i < count; ++i) {
        if (card.IsSecretAddress(address + i)) out[i] = 0;
      }
    }
    return out;
  }

  void Broken(const std::string& what) {
    if (Undetectable()) {
      ++row_->brokenProven;
    } else {
      ++report_.broken;
      ++row_->broken;
      Problem(what);
    }
  }

  std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(Below(256));
    return bytes;
  }
  std::string MixedCaseHex(const std::uint8_t* bytes, std::size_t count) {
    std::string text = HexAll(bytes, count);
    for (char& c : text) {
      if (Chance(0.5)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
  }

  // A read of [a, a + n) through one of the read calls, checked against the card.
  void ReadCall(std::size_t a, std::size_t n) {
    const int ai = static_cast<int>(a), ni = static_cast<int>(n);
    if (Chance(0.5)) {
      std::vector<std::uint8_t> buffer(n);
      const IcResult r = Checked("IC_Read", false, 0, false, [&] { return IC_Read(handle_, ai, ni, buffer.data()); });
      if (r == 0 && buffer != Visible(a, n)) {
        FalseSuccess("IC_Read(" + std::to_string(a) + ", " + std::to_string(n) + ") returned bytes the card does not hold", buffer.data(), n);
      }
    } else {
      std::vector<char> text(2 * n);
      const IcResult r = Checked("IC_Read_Hex", false, 0, false, [&] { return IC_Read_Hex(handle_, ai, ni, text.data()); });
      const reader::Bytes want = Visible(a, n);
      if (r == 0 && std::string(text.begin(), text.end()) != HexAll(want.data(), n)) {
        const std::vector<std::uint8_t> got = FromHex(text);
        FalseSuccess("IC_Read_Hex(" + std::to_string(a) + ", " + std::to_string(n) + ") returned text the card does not hold", got.data(), got.size());
      }
    }
  }

  // A write of random bytes to [a, a + n) through one of the write calls.
  void WriteCall(std::size_t a, std::size_t n, bool withHex) {
    const int ai = static_cast<int>(a);
    std::vector<std::uint8_t> data = RandomBytes(n);
    IcResult r;
    const char* name;
    if (withHex && Chance(0.5) && n <= 2048) {
      std::string text = MixedCaseHex(data.data(), n);
      name = "IC_Write_Hex";
      r = Checked(name, true, n, false, [&] { return IC_Write_Hex(handle_, ai, static_cast<int>(n), text.data()); });
    } else {
      name = "IC_Write";
      r = Checked(name, true, n, false, [&] { return IC_Write(handle_, ai, static_cast<int>(n), data.data()); });
    }
    reader::Card& card = *reader_.GetCard();
    if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + ai)) {
      FalseSuccess(std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(n) + ") reported done; the card holds other bytes");
    }
  }

  // --- EEPROM: plain, page-aligned and value writes -----------------------------------------

  void EepromCall() {
    reader::Card& card = *reader_.GetCard();
    const std::size_t size = card.memory.size();
    const std::size_t count = 1 + Below(std::min<std::size_t>(size, Chance(0.2) ? 700 : 64));
    const std::size_t address = Below(size - count + 1);
    const int a = static_cast<int>(address);
    switch (Below(7)) {
      case 0:
      case 1:
        ReadCall(address, count);
        break;
      case 2:
      case 3:
        WriteCall(address, count, true);
        break;
      case 4: {  // writes that respect the card's pages
        const bool small = reader_.CardAs<reader::EepromCard>().PageSize() == 8;
        std::vector<std::uint8_t> data = RandomBytes(count);
        const char* name = small ? "IC_Write24" : "IC_Write64";
        const IcResult r = Checked(name, true, count, false, [&] {
          return small ? IC_Write24(handle_, a, static_cast<int>(count), data.data())
                       : IC_Write64(handle_, a, static_cast<int>(count), data.data());
        });
        if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + a)) {
          FalseSuccess(std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(count) + ") reported done; the card holds other bytes");
        }
        break;
      }
      default: {  // 32-bit values, written and read back
        const std::size_t at = Below(size - 3);
        const int ai = static_cast<int>(at);
        const auto bits = static_cast<std::uint32_t>(rng_());
        const bool asFloat = Chance(0.5);
        const IcResult w = Checked(asFloat ? "IC_Write_Float" : "IC_Write_Int", true, 4, false, [&] {
          return asFloat ? IC_Write_Float(handle_, ai, std::bit_cast<float>(bits))
                         : IC_Write_Int(handle_, ai, static_cast<int>(bits));
        });
        std::uint32_t stored = 0;
        std::memcpy(&stored, card.memory.data() + at, 4);
        if (w == 0 && stored != bits) FalseSuccess("a 32-bit value write reported done; the card holds another");
        std::uint32_t read = 0;
        const IcResult r = Checked(asFloat ? "IC_Read_Float" : "IC_Read_Int", false, 0, false, [&] {
          return asFloat ? IC_Read_Float(handle_, ai, reinterpret_cast<float*>(&read))
                         : IC_Read_Int(handle_, ai, reinterpret_cast<int*>(&read));
        });
        std::memcpy(&stored, card.memory.data() + at, 4);
        if (r == 0 && read != stored) {
          FalseSuccess("a 32-bit value read returned what the card does not hold", reinterpret_cast<const std::uint8_t*>(&read), 4);
        }
        break;
      }
    }
  }

  // --- Flash with 264-byte pages --------------------------------------------------------------

  void FlashCall() {
    reader::Card& card = *reader_.GetCard();
    const std::size_t size = card.memory.size();
    const std::size_t count = 1 + Below(Chance(0.2) ? 600 : 64);
    const std::size_t at = Below(size - count + 1);
    const int page = static_cast<int>(at / reader::FlashCard::kPageSize);
    const int offset = static_cast<int>(at % reader::FlashCard::kPageSize);
    const int n = static_cast<int>(count);
    const std::size_t kind = Below(4);
    if (kind == 0) {
      const bool hex = Chance(0.5);
      std::vector<std::uint8_t> buffer(count);
      std::vector<char> text(2 * count);
      const IcResult r = Checked(hex ? "IC_DirectRead_Hex" : "IC_DirectRead", false, 0, false, [&] {
        return hex ? IC_DirectRead_Hex(handle_, page, offset, n, text.data()) : IC_DirectRead(handle_, page, offset, n, buffer.data());
      });
      const bool same = hex ? std::string(text.begin(), text.end()) == HexAll(card.memory.data() + at, count)
                            : std::equal(buffer.begin(), buffer.end(), card.memory.begin() + static_cast<std::ptrdiff_t>(at));
      const std::vector<std::uint8_t> got = hex ? FromHex(text) : buffer;
      if (r == 0 && !same) FalseSuccess("a paged read returned bytes the card does not hold", got.data(), got.size());
      return;
    }
    std::vector<std::uint8_t> data = RandomBytes(count);
    std::string text = MixedCaseHex(data.data(), count);
    const bool direct = kind == 1 || kind == 3;
    const bool hex = kind >= 2 && count <= 2048;
    const char* name = direct ? (hex ? "IC_DirectWrite_Hex" : "IC_DirectWrite") : (hex ? "IC_WriteByBuffer_Hex" : "IC_WriteByBuffer");
    const IcResult r = Checked(name, true, count, false, [&] {
      if (direct) return hex ? IC_DirectWrite_Hex(handle_, page, offset, n, text.data()) : IC_DirectWrite(handle_, page, offset, n, data.data());
      return hex ? IC_WriteByBuffer_Hex(handle_, page, offset, n, text.data()) : IC_WriteByBuffer(handle_, page, offset, n, data.data());
    });
    if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + static_cast<std::ptrdiff_t>(at))) {
      FalseSuccess(std::string(name) + " reported done; the card holds other bytes");
    }
  }

  // --- Cards with codes: SLE4442, SLE4428, 102, 1604 ------------------------------------------

  struct CodeSlot {
    const char* name;
    int selector;          // the call's selector or zone; -1 for the card's one code
    int address;           // in the memory; -1: kept outside it
    std::size_t size;
    int counter;           // its error counter's address; -1: none; -2: kept outside the memory
    std::uint8_t mask;     // the counter's attempt bits
    int zone;              // 0: the card's security code
  };

  // The code slots from the library's card table: the 1604's calls take the selector, the
  // 102's the zone (its own code none), the SLE cards' none.
  static std::vector<CodeSlot> SlotsOf(reader::CardType type) {
    using reader::CardType;
    const auto slots = [](const cards::CardFacts& card, std::initializer_list<const char*> names) {
      std::vector<CodeSlot> out;
      auto name = names.begin();
      for (const cards::CodeFacts& c : card.codes) {
        const char* const label = names.size() == 1 ? *names.begin() : *name++;
        const int selector = card.family == cards::Family::k1604 ? c.key : c.key == 0 ? -1 : c.key;
        const int counter = c.counterRead == cards::CounterRead::kNone ? -1
                            : c.counterRead == cards::CounterRead::kCommand ? -2
                                                                            : c.counterAddress;
        out.push_back({label, selector, c.inMemory ? int{c.address} : -1,
                       static_cast<std::size_t>(c.length), counter, c.attemptBits, c.zone});
      }
      return out;
    };
    switch (type) {
      case CardType::kSle4442: return slots(cards::kSle4442, {"PSC"});
      case CardType::kSle4428: return slots(cards::kSle4428, {"PSC"});
      case CardType::k102: return slots(cards::k102, {"SC", "AZ1", "AZ2"});
      case CardType::k1604: return slots(cards::k1604, {"1604 code"});
      default: return {};
    }
  }
  // Data the code cards' write calls may change freely: no codes, counters or fuses.
  static std::vector<std::pair<std::size_t, std::size_t>> DataRangesOf(reader::CardType type) {
    using reader::CardType;
    switch (type) {
      case CardType::kSle4442: return {{32, 256}};
      case CardType::kSle4428: return {{64, 1021}};
      case CardType::k102: return {{22, 86}, {92, 156}, {176, 178}};
      case CardType::k1604: return {{28, 1222}, {1228, 1483}, {1489, 1744}, {1750, 2005}};
      default: return {};
    }
  }

  bool IsCounterAddress(std::size_t a) const {
    return std::any_of(slots_.begin(), slots_.end(), [a](const CodeSlot& s) { return s.counter == static_cast<int>(a); });
  }
  reader::Bytes CodeOf(const reader::Bytes& memory, const reader::Bytes& secret, const CodeSlot& s) const {
    if (s.address < 0) return secret;
    return reader::Bytes(memory.begin() + s.address, memory.begin() + s.address + static_cast<std::ptrdiff_t>(s.size));
  }
  int AttemptsOf(const reader::Bytes& memory, std::uint8_t errorCounter, const CodeSlot& s) const {
    if (s.counter == -1) return -1;
    const std::uint8_t c = s.counter == -2 ? errorCounter : memory[static_cast<std::size_t>(s.counter)];
    return std::popcount(static_cast<unsigned>(c & s.mask));
  }
  int Attempts(const CodeSlot& s) {
    const reader::Card& card = *reader_.GetCard();
    return AttemptsOf(card.memory, card.errorCounter, s);
  }
  bool Presented(const CodeSlot& s) {
    reader::Card& card = *reader_.GetCard();
    if (s.zone == 0) return card.CodePresented();
    if (config_.card == reader::CardType::k102) return reader_.CardAs<reader::Card102>().ZoneCodePresented(s.zone);
    return reader_.CardAs<reader::Card1604>().ZoneOpen(s.zone);
  }
  bool CardLocked() {
    switch (config_.card) {
      case reader::CardType::kSle4442: return reader_.CardAs<reader::Sle4442Card>().Locked();
      case reader::CardType::kSle4428: return reader_.CardAs<reader::Sle4428Card>().Locked();
      case reader::CardType::k102: return reader_.CardAs<reader::Card102>().Locked();
      default: return reader_.GetCard()->memory[12] == 0;
    }
  }

  void TakeCodeSnapshot() {
    const reader::Card& card = *reader_.GetCard();
    snap_.memory = card.memory;
    snap_.protection = card.protection;
    snap_.secret = card.secret;
    snap_.errorCounter = card.errorCounter;
    snap_.locked = CardLocked();
  }

  // What every call on a code card must keep, and what the call asked for must hold.
  void CheckCodeCard(const char* callClass, IcResult r) {
    reader::Card& card = *reader_.GetCard();
    const std::string name = callClass;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const CodeSlot& s = slots_[i];
      const int was = AttemptsOf(snap_.memory, snap_.errorCounter, s);
      const int is = Attempts(s);
      const bool checked = intent_.checkSlot == static_cast<int>(i);
      if (was >= 0 && is < was) {
        if (was - is > 1) Broken(name + ": one call cost " + std::to_string(was - is) + " attempts");
        else if (!checked) Broken(name + ": an attempt of a code it did not present was lost");
        else if (intent_.rightCode) Broken(name + ": the right code cost an attempt");
      }
      const reader::Bytes codeWas = CodeOf(snap_.memory, snap_.secret, s);
      const reader::Bytes codeIs = CodeOf(card.memory, card.secret, s);
      const bool changed = intent_.changeSlot == static_cast<int>(i);
      if (codeWas != codeIs && !changed) Broken(name + ": a code changed that the call did not change");
      if (changed && r == 0 && codeIs != intent_.newCode) FalseSuccess(name + " reported done; the card holds another code");
      if (checked && r == 0 && !intent_.rightCode) FalseSuccess(name + ": a wrong code reported right");
      if (checked && r == 0 && intent_.rightCode && !Presented(s)) FalseSuccess(name + ": reported the code accepted; the card has not taken it");
    }
    if (CardLocked() && !snap_.locked) Broken(name + ": the card is locked, and nobody asked for it");
    for (std::size_t i = 0; i < snap_.protection.size() && i < card.protection.size(); ++i) {
      if (snap_.protection[i] == 0) continue;
      if (card.protection[i] == 0) Broken(name + ": the protection of byte " + std::to_string(i) + " went back");
      if (card.memory[i] != snap_.memory[i]) Broken(name + ": protected byte " + std::to_string(i) + " changed");
    }
  }

  void CodeCall() {
    intent_ = {};
    // A card that a proven undetectable fault locked is swapped, out of band, for a new one.
    if (CardLocked()) NewCard();
    const std::size_t slotIndex = Below(slots_.size());
    const CodeSlot& slot = slots_[slotIndex];
    reader::Card& card = *reader_.GetCard();
    const reader::CardType type = config_.card;
    const auto ranges = DataRangesOf(type);
    const auto& range = ranges[Below(ranges.size())];
    const std::size_t span = range.second - range.first;
    const std::size_t count = 1 + Below(std::min<std::size_t>(span, 48));
    const std::size_t at = range.first + Below(span - count + 1);
    // Zone codes wait for the card's code; a code near its last attempt gets the right one.
    const int left = Attempts(slot);
    std::size_t kind = Below(10);
    if (left >= 0 && left <= 2) kind = 0;
    switch (kind) {
      case 0:
      case 1: {  // present a code, right or (while attempts are many) wrong
        intent_.checkSlot = static_cast<int>(slotIndex);
        intent_.rightCode = kind == 0 || (left >= 0 && left < 3) || Chance(0.5);
        reader::Bytes code = CodeOf(card.memory, card.secret, slot);
        if (!intent_.rightCode) code[Below(code.size())] ^= static_cast<std::uint8_t>(1 + Below(255));
        PresentCode(slot, code);
        break;
      }
      case 2: {  // change a code (rarely: mostly the card's codes stay known)
        if (!Chance(0.3)) {
          ReadCall(at, count);
          break;
        }
        intent_.changeSlot = static_cast<int>(slotIndex);
        intent_.newCode = RandomBytes(slot.size);
        ChangeCode(slot, intent_.newCode);
        break;
      }
      case 3:
        CountCall(slot);
        break;
      case 4:
        if (!card.protection.empty()) {
          ProtectionCall();
          break;
        }
        if (Chance(0.02)) {
          FuseCall();
          break;
        }
        [[fallthrough]];
      case 5:
      case 6:
        ReadCall(at, count);
        break;
      default:
        WriteCall(at, count, true);
        break;
    }
  }

  void PresentCode(const CodeSlot& slot, reader::Bytes code) {
    const bool hex = Chance(0.5);
    std::string text = HexAll(code.data(), code.size());
    const auto call = [&](auto binary, auto fromHex) {
      Checked(hex ? "code check (hex)" : "code check", false, 0, false, [&] { return hex ? fromHex(text.data()) : binary(code.data()); });
    };
    switch (config_.card) {
      case reader::CardType::kSle4442:
        call([&](const unsigned char* c) { return IC_CheckPass_SLE4442(handle_, c); }, [&](char* h) { return IC_CheckPass_4442hex(handle_, h); });
        break;
      case reader::CardType::kSle4428:
        call([&](const unsigned char* c) { return IC_CheckPass_SLE4428(handle_, c); }, [&](char* h) { return IC_CheckPass_4428hex(handle_, h); });
        break;
      case reader::CardType::k102:
        if (slot.zone == 0) {
          call([&](const unsigned char* c) { return IC_CheckPass_102(handle_, c); }, [&](char* h) { return IC_CheckPass_102hex(handle_, h); });
        } else {
          call([&](const unsigned char* c) { return IC_CheckAZPass_102(handle_, slot.zone, c); },
               [&](char* h) { return IC_CheckAZPass_102hex(handle_, slot.zone, h); });
        }
        break;
      default:
        call([&](const unsigned char* c) { return IC_CheckPass_1604(handle_, slot.selector, c); },
             [&](char* h) { return IC_CheckPass_1604hex(handle_, slot.selector, h); });
        break;
    }
  }

  void ChangeCode(const CodeSlot& slot, reader::Bytes code) {
    const bool hex = Chance(0.5);
    std::string text = HexAll(code.data(), code.size());
    const auto call = [&](auto binary, auto fromHex) {
      Checked(hex ? "code change (hex)" : "code change", true, code.size(), false, [&] { return hex ? fromHex(text.data()) : binary(code.data()); });
    };
    switch (config_.card) {
      case reader::CardType::kSle4442:
        call([&](const unsigned char* c) { return IC_ChangePass_SLE4442(handle_, c); }, [&](char* h) { return IC_ChangePass_4442hex(handle_, h); });
        break;
      case reader::CardType::kSle4428:
        call([&](const unsigned char* c) { return IC_ChangePass_SLE4428(handle_, c); }, [&](char* h) { return IC_ChangePass_4428hex(handle_, h); });
        break;
      case reader::CardType::k102:
        if (slot.zone == 0) {
          call([&](const unsigned char* c) { return IC_ChangePass_102(handle_, c); }, [&](char* h) { return IC_ChangePass_102hex(handle_, h); });
        } else {
          call([&](const unsigned char* c) { return IC_ChangeAZPass_102(handle_, slot.zone, c); },
               [&](char* h) { return IC_ChangeAZPass_102hex(handle_, slot.zone, h); });
        }
        break;
      default:
        call([&](const unsigned char* c) { return IC_ChangePass_1604(handle_, slot.selector, c); },
             [&](char* h) { return IC_ChangePass_1604hex(handle_, slot.selector, h); });
        break;
    }
  }

  void CountCall(const CodeSlot& slot) {
    if (slot.counter == -1) return;
    IcResult r = 0;
    switch (config_.card) {
      case reader::CardType::kSle4442: r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_SLE4442(handle_); }); break;
      case reader::CardType::kSle4428: r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_SLE4428(handle_); }); break;
      case reader::CardType::k102: r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_102(handle_); }); break;
      default: r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_1604(handle_, slot.selector); }); break;
    }
    if (r >= 0 && r != Attempts(slot)) {
      FalseSuccess("the error counter read " + std::to_string(r) + "; the card has " + std::to_string(Attempts(slot)) + " attempts");
    }
  }

  // Protection flags: read them, or protect bytes (a few: flags never come back).
  void ProtectionCall() {
    reader::Card& card = *reader_.GetCard();
    const bool small = config_.card == reader::CardType::kSle4442;
    const std::size_t area = 32;  // the flags the protection calls reach
    const std::size_t count = 1 + Below(small ? 8 : 16);
    const std::size_t at = Below(area - count + 1);
    const int a = static_cast<int>(at), n = static_cast<int>(count);
    if (Chance(0.7)) {
      if (small) {
        std::vector<std::uint8_t> flags(count);
        const IcResult r = Checked("IC_ReadProtection", false, 0, false, [&] { return IC_ReadProtection(handle_, a, n, flags.data()); });
        if (r == 0 && !std::equal(flags.begin(), flags.end(), card.protection.begin() + a)) {
          FalseSuccess("IC_ReadProtection returned flags the card does not hold", flags.data(), flags.size());
        }
      } else {
        std::vector<std::uint8_t> buffer(2 * count);
        const IcResult r = Checked("IC_ReadWithProtection", false, 0, false, [&] { return IC_ReadWithProtection(handle_, a, n, buffer.data()); });
        const reader::Bytes data = Visible(at, count);
        // The flags come as the characters '0' and '1'.
        const bool flagsRight = std::equal(buffer.begin() + n, buffer.end(), card.protection.begin() + a,
                                           [](std::uint8_t got, std::uint8_t flag) { return got == flag + 0x30; });
        if (r == 0 && (!std::equal(data.begin(), data.end(), buffer.begin()) || !flagsRight)) {
          if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
            std::fprintf(stderr, "got %s want %s flags %s\n", Hex(buffer.data(), buffer.size()).c_str(), Hex(data.data(), data.size()).c_str(),
                         Hex(card.protection.data() + a, count).c_str());
          }
          // The flags went back 0x30 up; the frame carried them as they were.
          std::vector<std::uint8_t> got = buffer;
          for (std::size_t i = count; i < got.size(); ++i) got[i] = static_cast<std::uint8_t>(got[i] - 0x30);
          FalseSuccess("IC_ReadWithProtection returned bytes or flags the card does not hold", got.data(), got.size());
        }
      }
      return;
    }
    // Protecting bytes with their own contents (the card compares them).
    std::vector<std::uint8_t> buffer(card.memory.begin() + a, card.memory.begin() + a + n);
    const IcResult r = Checked("IC_WriteProtection", true, count, false, [&] { return IC_WriteProtection(handle_, a, n, buffer.data()); });
    if (r == 0 && !std::all_of(card.protection.begin() + a, card.protection.begin() + a + n, [](std::uint8_t f) { return f != 0; })) {
      FalseSuccess("IC_WriteProtection reported done; bytes are still writable");
    }
  }

  void FuseCall() {
    if (config_.card == reader::CardType::k102) {
      Checked("fuse", true, 0, false, [&] { return IC_Fuse_102(handle_); });
    } else {
      Checked("fuse", true, 0, false, [&] { return IC_Fuse_1604(handle_); });
    }
  }

  // A fresh card of the run's type, out of band (as a new card put in would be).
  void NewCard() {
    reader_.InsertCard(reader::MakeCard(config_.card), false);
    reader_.GetCard()->PowerUp();
    ++report_.cardsReplaced;
  }

  // --- DES: what one call encrypts, the other decrypts ------------------------------------------

  void DesCall() {
    std::uint8_t key[8];
    for (auto& k : key) k = static_cast<std::uint8_t>(Below(256));
    const std::size_t length = 8 * (1 + Below(32));
    const std::vector<std::uint8_t> plain = RandomBytes(length);
    std::vector<std::uint8_t> cipher(length), back(length);
    CallRow& row = report_.rows["DES round trip"];
    ++row.calls;
    const IcResult e = IC_Encrypt(key, plain.data(), static_cast<int>(length), cipher.data());
    const IcResult d = IC_Decrypt(key, cipher.data(), static_cast<int>(length), back.data());
    if (e == 0 && d == 0) ++row.succeeded;
    if (e != 0 || d != 0 || back != plain || cipher == plain) {
      ++row.broken;
      ++report_.broken;
      Problem("DES: the round trip of " + std::to_string(length) + " bytes failed or changed them");
    }
  }

  static std::vector<std::uint8_t> FromHex(const std::vector<char>& text) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return bytes;
  }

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
  std::mt19937_64 rng_;
  reader::Reader reader_;
  FaultWire wire_;
  sim::SimLine line_;
  ReaderHandle handle_ = -1;
  RunReport report_;
  int checksumsBefore_ = 0;
  int busyBefore_ = 0;
  int tearsBefore_ = 0;
  int shortBefore_ = 0;
  int slowBefore_ = 0;
  bool tore_ = false;
  IcResult lastResult_ = 0;
  bool undetectable_ = false;
  bool undetectableKnown_ = false;
  sim::LinkTimeline timeline_;
  CallRow* row_ = nullptr;
  reader::FlashCard* flash_ = nullptr;
  bool codeCard_ = false;
  std::vector<CodeSlot> slots_;
  reader::Bytes memoryBefore_;  // the card's bytes before the current call
  struct {
    reader::Bytes memory, protection, secret;
    std::uint8_t errorCounter = 0;
    bool locked = false;
  } snap_;
  struct {
    int checkSlot = -1;
    bool rightCode = false;
    int changeSlot = -1;
    reader::Bytes newCode;
  } intent_;
  FaultCounts previousFaults_{};
};

}  // namespace

RunReport Run(const RunConfig& config) {
  auto soak = std::make_unique<Soak>(config);
  return soak->Go();
}

void PrintReport(std::FILE* out, const std::vector<RunReport>& runs) {
  std::fprintf(out, "\n%-11s %5s %-8s %7s %7s %6s %11s %11s %5s %7s %11s %7s %5s %16s %7s\n", "run", "seed",
               "card", "calls", "ok", "faults", "false ok", "out of", "value", "torn", "other", "done,", "sent",
               "worst call", "line");
  std::fprintf(out, "%-11s %5s %-8s %7s %7s %6s %11s %11s %7s %7s %11s %7s %5s %16s %7s\n", "", "", "", "", "",
               "", "(proven)", "range (p.)", "up (p.)", "lost", "lost (u.)", "failed", "twice", "ms / bound ms", "hours");
  FaultCounts all{};
  for (const RunReport& r : runs) {
    std::size_t faults = 0;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
      faults += r.faults[i];
      all[i] += r.faults[i];
    }
    char falseOk[32], range[32], worst[40], other[48];
    std::snprintf(other, sizeof other, "%llu (%llu)", static_cast<unsigned long long>(r.unitsGoneInFailures),
                  static_cast<unsigned long long>(r.unitsGoneUndetectable));
    std::snprintf(falseOk, sizeof falseOk, "%zu (%zu)", r.falseSuccess, r.falseSuccessUndetectable);
    char up[32];
    std::snprintf(up, sizeof up, "%zu (%zu)", r.valueIncreases, r.valueIncreasesProven);
    std::snprintf(range, sizeof range, "%zu (%zu)", r.outOfRange, r.outOfRangeUndetectable);
    std::snprintf(worst, sizeof worst, "%llu / %llu", static_cast<unsigned long long>(r.worstUs / 1000),
                  static_cast<unsigned long long>(r.worstBoundUs / 1000));
    std::fprintf(out, "%-11s %5llu %-8s %7zu %7zu %6zu %11s %11s %7s %7llu %11s %7zu %5zu %16s %7.1f\n",
                 r.name.c_str(), static_cast<unsigned long long>(r.seed), r.card.c_str(), r.ops, r.succeeded,
                 faults, falseOk, range, up, static_cast<unsigned long long>(r.unitsLostByTears),
                 other, r.doneButFailed, r.repeatedWrites,
                 worst, r.virtualSeconds / 3600);
  }
  std::fprintf(out, "\n%-11s %-22s %8s %8s %11s %11s %6s %18s\n", "run", "call class", "calls", "ok",
               "false ok", "out of", "broken", "worst ms / bound");
  std::fprintf(out, "%-11s %-22s %8s %8s %11s %11s %6s %18s\n", "", "", "", "", "(proven)", "range (p.)", "", "");
  for (const RunReport& r : runs) {
    for (const auto& [name, row] : r.rows) {
      char falseOk[32], range[32], worst[48];
      std::snprintf(falseOk, sizeof falseOk, "%zu (%zu)", row.falseSuccess, row.falseSuccessProven);
      std::snprintf(range, sizeof range, "%zu (%zu)", row.outOfRange, row.outOfRangeProven);
      std::snprintf(worst, sizeof worst, "%.1f / %.1f", static_cast<double>(row.worstUs) / 1000,
                    static_cast<double>(row.worstBoundUs) / 1000);
      std::fprintf(out, "%-11s %-22s %8zu %8zu %11s %11s %6zu %18s\n", r.name.c_str(), name.c_str(), row.calls,
                   row.succeeded, falseOk, range, row.broken, worst);
    }
  }
  for (const RunReport& r : runs) {
    if (r.doneButFailed == 0) continue;
    std::fprintf(out,
                 "%s: %zu deductions done but reported failed; %zu of them never asked to read the counter back: "
                 "%zu after a tear, %zu with a replayed response, %zu after another single bad byte (read as a refusal)\n",
                 r.name.c_str(), r.doneButFailed, r.unconfirmedAfterTear + r.unconfirmedProven + r.unconfirmedOther,
                 r.unconfirmedAfterTear, r.unconfirmedProven, r.unconfirmedOther);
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
