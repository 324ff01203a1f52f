// The driver: a run's loop, its fault switches and the checks every call shares.
#include "soak/driver.h"

namespace zelmar::soak {

// Keeps report lines short: 20 bytes give 32 digits and then "...".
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

RunReport Soak::Go() {
  const auto wallStart = std::chrono::steady_clock::now();
  const std::uint64_t virtualStart = sim::NowUs();
  for (std::size_t op = 0;; ++op) {
    // Zero switches a limit off, so with both limits at zero the loop never ends.
    if (config_.ops != 0 && op >= config_.ops) break;
    // The clock is looked at only between calls, so the last call may run past the limit.
    if (config_.wallSeconds > 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() >=
            config_.wallSeconds) {
      break;
    }
    // The rates take turns. With 100 calls per phase and three rates, call 250 uses the third and
    // call 300 the first again. The list must not be empty nor the phase length zero.
    wire_.rate = config_.rates[(op / config_.opsPerPhase) % config_.rates.size()];
    One();
    // Counted after the call, so the number Problem prints is the call's index from zero.
    ++report_.ops;
  }
  report_.faults = wire_.TotalFaults();
  report_.virtualSeconds = static_cast<double>(sim::NowUs() - virtualStart) / 1e6;
  return report_;
}

void Soak::Problem(const std::string& what) {
  // Only the texts stop at 12; callers keep their counters themselves, so the totals stay
  // complete.
  if (report_.problems.size() >= 12) return;
  const auto names = [](const FaultCounts& f) {
    std::string text;
    for (std::size_t i = 0; i < kFaultCount; ++i) {
      if (f[i] != 0)
        text += std::string(text.empty() ? "" : ", ") + FaultName(static_cast<Fault>(i));
    }
    return text.empty() ? std::string("none") : text;
  };
  report_.problems.push_back("call " + std::to_string(report_.ops) + ": " + what +
                             " [faults: " + names(wire_.CallFaults()) +
                             "; call before: " + names(previousFaults_) + "]");
}

// Notes how often each switch has fired so far, so that DisarmReaderFaults can work out this
// call's share. Each fault has its own draw at twenty times the wire's rate: 0.01 gives one call
// in five, and from 0.05 up it is armed every time.
void Soak::ArmReaderFaults(bool writes, std::size_t writeBytes) {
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
    static constexpr std::uint64_t kNearLimitMs[4][2] = {
        {490, 510}, {990, 1010}, {14990, 15010}, {5990, 6010}};
    const std::size_t step = Below(4);
    // The same index picks the step and its row of limits, so the rows must stay in the order of
    // reader::Step. Step 1 is delayed by 990 or 1010 ms, passed on in microseconds.
    f.Delay(static_cast<reader::Step>(step), kNearLimitMs[step][Below(2)] * 1000, 1);
  }
  if (Chance(wire_.rate * 20)) f.corruptChecksum.Next(1 + static_cast<int>(Below(2)));
  if (Chance(wire_.rate * 20)) {
    f.requestAnswer = Chance(0.5) ? 0x82 : 0xAA;
    f.answerRequest.Next(1 + static_cast<int>(Below(2)));
  }
  // The size test also guards Below, whose n - 1 would wrap at zero. The tear point is 0 to
  // writeBytes - 1, so a tear falls short of the full length.
  if (writes && writeBytes > 0 && Chance(wire_.rate * 20)) {
    f.tearAfter = Below(writeBytes);
    f.tearWrite.Next(1);
  }
}

// Runs straight after the call, before any check reads tore_. Switching everything off keeps an
// unused fault from striking a later call.
void Soak::DisarmReaderFaults(bool deduction) {
  reader::Faults& f = reader_.faults;
  for (int i = f.corruptChecksum.Fired() - checksumsBefore_; i > 0; --i)
    wire_.Count(Fault::kBadSum);
  for (int i = f.answerRequest.Fired() - busyBefore_; i > 0; --i) wire_.Count(Fault::kBusy);
  for (int i = f.shortReply.Fired() - shortBefore_; i > 0; --i) wire_.Count(Fault::kShort);
  // Starting from minus the old total leaves only this call's firings: 3 before and 4 now give 1.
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

bool Soak::Undetectable(const std::uint8_t* got, std::size_t count) {
  // The verdict on the card's state is kept for the rest of the call, and Checked clears it for
  // the next one. With returned bytes it is worked out afresh, since it depends on them.
  if (got == nullptr && undetectableKnown_) return undetectable_;
  const auto& frames = wire_.LibraryFrames();
  // Looks for an accepted journal entry that matches no frame the library sent. The library's
  // frames are one byte longer than the journal's, so the sizes differ by one and only the front
  // part is compared.
  const bool forgedCommand = std::any_of(
      reader_.Journal().begin(), reader_.Journal().end(), [&](const reader::JournalEntry& e) {
        return e.acceptance == reader::code::kAccepted &&
               std::none_of(frames.begin(), frames.end(), [&](const Bytes& f) {
                 return f.size() == e.frame.size() + 1 &&
                        std::equal(e.frame.begin(), e.frame.end(), f.begin());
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

// Pairs each frame with the next matching accepted entry. If a frame was sent twice but carried
// out once, the second finds no partner, and a further frame or a successful result then shows
// that the library took some other answer for it.
bool Soak::AnswerFromElsewhere() const {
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
    // A last frame without a partner proves nothing when the call failed: the library may simply
    // have had no answer.
    const bool wentOn = i + 1 < frames.size() || lastResult_ >= 0;
    if (carriedOut == journal.end()) {
      if (wentOn) return true;
      // The journal position stays put, so later frames can still find their entries.
      continue;
    }
    next = carriedOut + 1;
  }
  return false;
}

// Counts in row_, which Checked sets, so it may only be called after a Checked call.
void Soak::FalseSuccess(const std::string& what, const std::uint8_t* got, std::size_t count) {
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

void Soak::One() {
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

// Gives half-open ranges. A frame has 5 bytes besides its data, so a 9-byte write covers 4
// addresses. For flash the frames must be in sending order: page starts as the one selected before
// the call, and each 'Q' frame replaces it for the writes that follow.
std::vector<std::pair<std::size_t, std::size_t>> Soak::WrittenRanges(
    const std::vector<Bytes>& frames, std::size_t page) const {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Bytes& f : frames) {
    if (f.size() < 5) continue;
    // Low byte first: 0x10 then 0x01 is 272.
    const std::size_t field = f[2] | (f[3] << 8);
    if (flash_ != nullptr && f[1] == 'Q') page = field;
    if (!reader::op::IsWrite(f[1])) continue;
    // On 264-byte pages, page 2 with field 10 is address 538.
    const std::size_t at = flash_ != nullptr ? page * reader::FlashCard::kPageSize + field : field;
    ranges.emplace_back(at, at + (f.size() - 5));
  }
  return ranges;
}

// Uses the card's state at the time it is called, so ReadCall asks for it after the read. Hidden
// bytes are expected as 0. The range must lie within the card's memory.
reader::Bytes Soak::Visible(std::size_t address, std::size_t count) {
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

void Soak::Broken(const std::string& what) {
  if (Undetectable()) {
    ++row_->brokenProven;
  } else {
    ++report_.broken;
    ++row_->broken;
    Problem(what);
  }
}

std::vector<std::uint8_t> Soak::RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(Below(256));
  return bytes;
}

// Each letter's case is drawn separately, so one text can hold both cases.
std::string Soak::MixedCaseHex(const std::uint8_t* bytes, std::size_t count) {
  std::string text = HexAll(bytes, count);
  for (char& c : text) {
    if (Chance(0.5)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

void Soak::ReadCall(std::size_t a, std::size_t n) {
  const int ai = static_cast<int>(a), ni = static_cast<int>(n);
  if (Chance(0.5)) {
    std::vector<std::uint8_t> buffer(n);
    const IcResult r = Checked("IC_Read", false, 0, false,
                               [&] { return IC_Read(handle_, ai, ni, buffer.data()); });
    if (r == 0 && buffer != Visible(a, n)) {
      FalseSuccess("IC_Read(" + std::to_string(a) + ", " + std::to_string(n) +
                       ") returned bytes the card does not hold",
                   buffer.data(), n);
    }
  } else {
    // Exactly two characters per byte with no room for a terminator, so the text is compared by
    // its length.
    std::vector<char> text(2 * n);
    const IcResult r = Checked("IC_Read_Hex", false, 0, false,
                               [&] { return IC_Read_Hex(handle_, ai, ni, text.data()); });
    const reader::Bytes want = Visible(a, n);
    if (r == 0 && std::string(text.begin(), text.end()) != HexAll(want.data(), n)) {
      // The text is turned back into bytes because Undetectable searches the responses for raw
      // data.
      const std::vector<std::uint8_t> got = FromHex(text);
      FalseSuccess("IC_Read_Hex(" + std::to_string(a) + ", " + std::to_string(n) +
                       ") returned text the card does not hold",
                   got.data(), got.size());
    }
  }
}

void Soak::WriteCall(std::size_t a, std::size_t n, bool withHex) {
  const int ai = static_cast<int>(a);
  std::vector<std::uint8_t> data = RandomBytes(n);
  IcResult r;
  const char* name;
  // Chance comes before the size test, so the size doesn't shift the random sequence, while a
  // false withHex skips that draw.
  if (withHex && Chance(0.5) && n <= 2048) {
    std::string text = MixedCaseHex(data.data(), n);
    name = "IC_Write_Hex";
    r = Checked(name, true, n, false,
                [&] { return IC_Write_Hex(handle_, ai, static_cast<int>(n), text.data()); });
  } else {
    name = "IC_Write";
    r = Checked(name, true, n, false,
                [&] { return IC_Write(handle_, ai, static_cast<int>(n), data.data()); });
  }
  reader::Card& card = *reader_.GetCard();
  // Only a reported success is compared here; after a failure the range may be partly written, and
  // Checked looks just for changes outside it.
  if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + ai)) {
    FalseSuccess(std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(n) +
                 ") reported done; the card holds other bytes");
  }
}

RunReport Run(const RunConfig& config) {
  auto soak = std::make_unique<Soak>(config);
  // The report is copied out before the Soak is destroyed and its destructor closes the handle.
  return soak->Go();
}

}  // namespace zelmar::soak
