// The soak's driver: one run's line, reader and faulty wire, the call mix and the checks every
// call shares; the calls and checks of each card family are in a file of their own
// (memory_cards.cpp, code_cards.cpp, counter_4406.cpp, des_calls.cpp).
#pragma once

#include "soak/soak.h"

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

// Up to 16 bytes as hex, "..." after them.
std::string Hex(const std::uint8_t* bytes, std::size_t count);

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

  RunReport Go();

 private:
  std::uint64_t Below(std::uint64_t n) {
    return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_);
  }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // A problem in words, with the faults of this call and of the one before it.
  void Problem(const std::string& what);

  // Reader faults for this call, by its own switches.
  void ArmReaderFaults(bool writes, std::size_t writeBytes);
  // Takes back what did not fire; counts what did.
  void DisarmReaderFaults(bool deduction);

  // Runs one call and checks what every call must keep.
  template <typename Call>
  IcResult Checked(const char* callClass, bool writes, std::size_t writeBytes, bool deduction,
                   Call&& call) {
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
        std::fprintf(stderr, "over bound: %s %llu > %llu\n", callClass,
                     static_cast<unsigned long long>(elapsedUs),
                     static_cast<unsigned long long>(bound));
        for (const auto& b : line_.HostBytes())
          std::fprintf(stderr, "  host %02X at %llu\n", b.byte,
                       static_cast<unsigned long long>(b.atUs - start));
        std::fprintf(stderr, "  read: %s\n", timeline_.Reads(start).c_str());
      }
      Problem(std::string(callClass) + " took " + std::to_string(elapsedUs) +
              " us, its path's bound " + std::to_string(bound));
    }
    if (!timeline_.Violations().empty() && std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
      std::fprintf(stderr, "%s: %s\n  read:", callClass, timeline_.Violations().front().c_str());
      std::fprintf(stderr, " %s\n  host:", timeline_.Reads(start).c_str());
      for (const auto& b : line_.HostBytes())
        std::fprintf(stderr, " %02X@%llu", b.byte, static_cast<unsigned long long>(b.atUs - start));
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
    const bool checkedCode = std::any_of(
        frames.begin(), frames.end(), [](const Bytes& f) { return f.size() > 1 && f[1] == 'S'; });
    for (std::size_t a = 0; a < card.memory.size(); ++a) {
      if (card.memory[a] == before[a]) continue;
      if (checkedCode && IsCounterAddress(a)) continue;
      const bool inside = std::any_of(covered.begin(), covered.end(), [a](const auto& range) {
        return a >= range.first && a < range.second;
      });
      if (!inside) {
        if (Undetectable()) {
          ++row_->outOfRangeProven;
          ++report_.outOfRangeUndetectable;
        } else {
          ++report_.outOfRange;
          ++row_->outOfRange;
          Problem(std::string(callClass) + ": byte " + std::to_string(a) +
                  " changed outside the library's writes");
          if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr && report_.outOfRange == 1) {
            std::fprintf(stderr, "page before %zu\n", flashPageBefore);
            for (const Bytes& f : frames)
              std::fprintf(stderr, "  library %s\n", Hex(f.data(), f.size()).c_str());
            for (const auto& e : reader_.Journal())
              std::fprintf(stderr, "  reader %s\n", Hex(e.frame.data(), e.frame.size()).c_str());
            std::fprintf(stderr, "  read: %s\n  host:", timeline_.Reads(start).c_str());
            for (const auto& b : line_.HostBytes())
              std::fprintf(stderr, " %02X@%llu", b.byte,
                           static_cast<unsigned long long>(b.atUs - start));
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
          Problem("the reader carried out a write twice: " +
                  Hex(journal[i].frame.data(), journal[i].frame.size()));
        }
      }
    }
    // No changing command sent twice in one call. (A 102 code change wipes the old code with
    // 0xFF bytes before it writes the new one: a new code of all 0xFF is the same frame.)
    const bool wipesFirst = config_.card == reader::CardType::k102 &&
                            std::string(callClass).rfind("code change", 0) == 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].size() < 5 || !reader::op::IsWrite(frames[i][1])) continue;
      if (wipesFirst && std::all_of(frames[i].begin() + 4, frames[i].end() - 1,
                                    [](std::uint8_t b) { return b == 0xFF; }))
        continue;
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
  bool Undetectable(const std::uint8_t* got = nullptr, std::size_t count = 0);

  // The library took an answer for a frame the reader never carried out: it went on past
  // the frame, or the call succeeded on it. The answer was the reader's to something else:
  // a bare 0x00 from another step standing in for the acceptance of a page select, card
  // control or fuse (one byte, no checksum), or a whole response to an earlier call's command,
  // still pending in the reader when a byte of this call's frame read to it as its NAK or go-on.
  // A response names no command and no address, so on the line either is the answer itself.
  bool AnswerFromElsewhere() const;

  // `got`: the bytes the call returned, when it returns any.
  void FalseSuccess(const std::string& what, const std::uint8_t* got = nullptr,
                    std::size_t count = 0);

  void One();

  void CounterCall();

  // --- Shared by every card ---------------------------------------------------------------

  // The card ranges the library's write commands cover, by the frames it sent.
  std::vector<std::pair<std::size_t, std::size_t>> WrittenRanges(const std::vector<Bytes>& frames,
                                                                 std::size_t page) const;

  // Reads give the card's bytes, codes hidden until the card's code is presented.
  reader::Bytes Visible(std::size_t address, std::size_t count);

  void Broken(const std::string& what);

  std::vector<std::uint8_t> RandomBytes(std::size_t count);
  std::string MixedCaseHex(const std::uint8_t* bytes, std::size_t count);

  // A read of [a, a + n) through one of the read calls, checked against the card.
  void ReadCall(std::size_t a, std::size_t n);

  // A write of random bytes to [a, a + n) through one of the write calls.
  void WriteCall(std::size_t a, std::size_t n, bool withHex);

  // --- EEPROM: plain, page-aligned and value writes -----------------------------------------

  void EepromCall();

  // --- Flash with 264-byte pages --------------------------------------------------------------

  void FlashCall();

  // --- Cards with codes: SLE4442, SLE4428, 102, 1604 ------------------------------------------

  struct CodeSlot {
    const char* name;
    int selector;  // the call's selector or zone; -1 for the card's one code
    int address;   // in the memory; -1: kept outside it
    std::size_t size;
    int counter;        // its error counter's address; -1: none; -2: kept outside the memory
    std::uint8_t mask;  // the counter's attempt bits
    int zone;           // 0: the card's security code
  };

  // The code slots from the library's card table: the 1604's calls take the selector, the
  // 102's the zone (its own code none), the SLE cards' none.
  static std::vector<CodeSlot> SlotsOf(reader::CardType type);
  // Data the code cards' write calls may change freely: no codes, counters or fuses.
  static std::vector<std::pair<std::size_t, std::size_t>> DataRangesOf(reader::CardType type);

  bool IsCounterAddress(std::size_t a) const;
  reader::Bytes CodeOf(const reader::Bytes& memory, const reader::Bytes& secret,
                       const CodeSlot& s) const;
  int AttemptsOf(const reader::Bytes& memory, std::uint8_t errorCounter, const CodeSlot& s) const;
  int Attempts(const CodeSlot& s);
  bool Presented(const CodeSlot& s);
  bool CardLocked();

  void TakeCodeSnapshot();

  // What every call on a code card must keep, and what the call asked for must hold.
  void CheckCodeCard(const char* callClass, IcResult r);

  void CodeCall();

  void PresentCode(const CodeSlot& slot, reader::Bytes code);

  void ChangeCode(const CodeSlot& slot, reader::Bytes code);

  void CountCall(const CodeSlot& slot);

  // Protection flags: read them, or protect bytes (a few: flags never come back).
  void ProtectionCall();

  void FuseCall();

  // A fresh card of the run's type, out of band (as a new card put in would be).
  void NewCard();

  // --- DES: what one call encrypts, the other decrypts ------------------------------------------

  void DesCall();

  static std::vector<std::uint8_t> FromHex(const std::vector<char>& text);

  static std::string HexAll(const std::uint8_t* bytes, std::size_t count);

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

}  // namespace zelmar::soak
