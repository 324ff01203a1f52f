// Cards with codes: SLE4442, SLE4428, 102, 1604.
#include "soak/driver.h"

namespace zelmar::soak {

std::vector<Soak::CodeSlot> Soak::SlotsOf(reader::CardType type) {
  using reader::CardType;
  // Takes either one name shared by all the card's codes or one name per code in the order of the
  // card's table; a list of another length would run past its end.
  const auto slots = [](const cards::CardFacts& card, std::initializer_list<const char*> names) {
    std::vector<CodeSlot> out;
    auto name = names.begin();
    for (const cards::CodeFacts& c : card.codes) {
      const char* const label = names.size() == 1 ? *names.begin() : *name++;
      // The 1604 calls take the key as it stands, so 0 is a valid selector there. On the other
      // cards key 0 becomes -1.
      const int selector = card.family == cards::Family::k1604 ? c.key : c.key == 0 ? -1 : c.key;
      // Folds three cases into one number: -1 for no counter, -2 for one that is read by command
      // and kept outside the memory, otherwise the counter's address. AttemptsOf and CountCall
      // rely on these values.
      const int counter = c.counterRead == cards::CounterRead::kNone      ? -1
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

// Ranges are half open, first byte included and last excluded: {176, 178} is bytes 176 and 177.
// CodeCall picks its reads and writes inside one range, so a call does not reach across the gaps
// between them.
std::vector<std::pair<std::size_t, std::size_t>> Soak::DataRangesOf(reader::CardType type) {
  using reader::CardType;
  switch (type) {
    case CardType::kSle4442: return {{32, 256}};
    case CardType::kSle4428: return {{64, 1021}};
    case CardType::k102: return {{22, 86}, {92, 156}, {176, 178}};
    case CardType::k1604: return {{28, 1222}, {1228, 1483}, {1489, 1744}, {1750, 2005}};
    default: return {};
  }
}

bool Soak::IsCounterAddress(std::size_t a) const {
  // The markers -1 and -2 match no real address, so codes without a counter in memory drop out by
  // themselves.
  return std::any_of(slots_.begin(), slots_.end(),
                     [a](const CodeSlot& s) { return s.counter == static_cast<int>(a); });
}

// Works on the memory and secret it is given, not on the live card, so CheckCodeCard can use it
// for the snapshot and the present state alike. A negative address means the code is not in the
// memory and is the card's secret.
reader::Bytes Soak::CodeOf(const reader::Bytes& memory, const reader::Bytes& secret,
                           const CodeSlot& s) const {
  if (s.address < 0) return secret;
  return reader::Bytes(memory.begin() + s.address,
                       memory.begin() + s.address + static_cast<std::ptrdiff_t>(s.size));
}

int Soak::AttemptsOf(const reader::Bytes& memory, std::uint8_t errorCounter,
                     const CodeSlot& s) const {
  if (s.counter == -1) return -1;
  const std::uint8_t c =
      s.counter == -2 ? errorCounter : memory[static_cast<std::size_t>(s.counter)];
  // Each set bit under the mask is one attempt left: a counter of 05 under a mask of 07 gives 2.
  // Bits outside the mask are ignored.
  return std::popcount(static_cast<unsigned>(c & s.mask));
}

int Soak::Attempts(const CodeSlot& s) {
  const reader::Card& card = *reader_.GetCard();
  return AttemptsOf(card.memory, card.errorCounter, s);
}

// Zone 0 stands for the card's own code. Other zones are asked of the card's concrete class, and
// since the 102 is handled first, the last line has to be reached with a 1604 alone.
bool Soak::Presented(const CodeSlot& s) {
  reader::Card& card = *reader_.GetCard();
  if (s.zone == 0) return card.CodePresented();
  if (config_.card == reader::CardType::k102)
    return reader_.CardAs<reader::Card102>().ZoneCodePresented(s.zone);
  return reader_.CardAs<reader::Card1604>().ZoneOpen(s.zone);
}

bool Soak::CardLocked() {
  switch (config_.card) {
    case reader::CardType::kSle4442: return reader_.CardAs<reader::Sle4442Card>().Locked();
    case reader::CardType::kSle4428: return reader_.CardAs<reader::Sle4428Card>().Locked();
    case reader::CardType::k102: return reader_.CardAs<reader::Card102>().Locked();
    // The remaining type, the 1604, counts as locked once byte 12 of its memory is 0.
    default: return reader_.GetCard()->memory[12] == 0;
  }
}

// Copies the state that CheckCodeCard later compares with, so it must run before the call under
// test and after any swap of the card. A snapshot of the old card would make a new one look
// tampered with.
void Soak::TakeCodeSnapshot() {
  const reader::Card& card = *reader_.GetCard();
  snap_.memory = card.memory;
  snap_.protection = card.protection;
  snap_.secret = card.secret;
  snap_.errorCounter = card.errorCounter;
  snap_.locked = CardLocked();
}

// Compares the card with the snapshot in the light of intent_, which says what the call meant to
// do. Broken reports a change of the card that the call had no right to make; FalseSuccess reports
// a result of 0 that the card's state contradicts. A failed call is therefore still held to the
// first kind of check.
void Soak::CheckCodeCard(const char* callClass, IcResult r) {
  reader::Card& card = *reader_.GetCard();
  const std::string name = callClass;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const CodeSlot& s = slots_[i];
    const int was = AttemptsOf(snap_.memory, snap_.errorCounter, s);
    const int is = Attempts(s);
    const bool checked = intent_.checkSlot == static_cast<int>(i);
    // Slots without a counter give -1 and are skipped, and a rising count is accepted. Going from
    // 3 to 2 is allowed just for the slot that was presented with a wrong code; from 3 to 1 is
    // reported whatever the call was.
    if (was >= 0 && is < was) {
      if (was - is > 1)
        Broken(name + ": one call cost " + std::to_string(was - is) + " attempts");
      else if (!checked)
        Broken(name + ": an attempt of a code it did not present was lost");
      else if (intent_.rightCode)
        Broken(name + ": the right code cost an attempt");
    }
    const reader::Bytes codeWas = CodeOf(snap_.memory, snap_.secret, s);
    const reader::Bytes codeIs = CodeOf(card.memory, card.secret, s);
    const bool changed = intent_.changeSlot == static_cast<int>(i);
    // This holds whatever the call returned. For the slot being changed, the contents are judged
    // only when the call reported success, since a failed change may have reached the card or not.
    if (codeWas != codeIs && !changed)
      Broken(name + ": a code changed that the call did not change");
    if (changed && r == 0 && codeIs != intent_.newCode)
      FalseSuccess(name + " reported done; the card holds another code");
    if (checked && r == 0 && !intent_.rightCode)
      FalseSuccess(name + ": a wrong code reported right");
    // An accepted code must also show in the card's own state, not just in the return value.
    if (checked && r == 0 && intent_.rightCode && !Presented(s))
      FalseSuccess(name + ": reported the code accepted; the card has not taken it");
  }
  if (CardLocked() && !snap_.locked) Broken(name + ": the card is locked, and nobody asked for it");
  // Protection goes one way: a flag once set must stay set, and the byte under it must keep its
  // value. Cards without flags have an empty vector and skip the loop.
  for (std::size_t i = 0; i < snap_.protection.size() && i < card.protection.size(); ++i) {
    if (snap_.protection[i] == 0) continue;
    if (card.protection[i] == 0)
      Broken(name + ": the protection of byte " + std::to_string(i) + " went back");
    if (card.memory[i] != snap_.memory[i])
      Broken(name + ": protected byte " + std::to_string(i) + " changed");
  }
}

void Soak::CodeCall() {
  // Cleared first, so that the previous call's slot and code cannot excuse a change made by this
  // one.
  intent_ = {};
  // A card that a proven undetectable fault locked is swapped, out of band, for a new one.
  if (CardLocked()) NewCard();
  const std::size_t slotIndex = Below(slots_.size());
  const CodeSlot& slot = slots_[slotIndex];
  // Fetched after the possible swap, because a reference taken earlier would mean the card that
  // was replaced.
  reader::Card& card = *reader_.GetCard();
  const reader::CardType type = config_.card;
  const auto ranges = DataRangesOf(type);
  const auto& range = ranges[Below(ranges.size())];
  const std::size_t span = range.second - range.first;
  // The length is 1 to 48 bytes, less in a short range, and the start is chosen so that the end
  // stays inside. For the SLE4442 range of 32 to 256 the span is 224; with 48 bytes the start is
  // at most 32 + 176 = 208, and 208 + 48 is 256.
  const std::size_t count = 1 + Below(std::min<std::size_t>(span, 48));
  const std::size_t at = range.first + Below(span - count + 1);
  // Zone codes wait for the card's code; a code near its last attempt gets the right one.
  const int left = Attempts(slot);
  std::size_t kind = Below(10);
  // With 0 to 2 attempts left the call becomes a right code. A wrong one is thus tried with at
  // least 3 left, or on a code without a counter (-1), so one wrong try leaves 2 or more.
  if (left >= 0 && left <= 2) kind = 0;
  switch (kind) {
    case 0:
    case 1: {  // present a code, right or (while attempts are many) wrong
      intent_.checkSlot = static_cast<int>(slotIndex);
      // Kind 0 presents the right code; kind 1 does so about half the time. Both fields are set
      // before the call because CheckCodeCard judges the outcome by them.
      intent_.rightCode = kind == 0 || (left >= 0 && left < 3) || Chance(0.5);
      reader::Bytes code = CodeOf(card.memory, card.secret, slot);
      // XOR with 1 to 255 alters the chosen byte in every case, so the code is sure to be wrong; a
      // 0 would leave it right while intent_ says otherwise.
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
      // Kept in intent_ because after a reported success CheckCodeCard expects exactly these bytes
      // on the card.
      intent_.newCode = RandomBytes(slot.size);
      ChangeCode(slot, intent_.newCode);
      break;
    }
    case 3: CountCall(slot); break;
    case 4:
      if (!card.protection.empty()) {
        ProtectionCall();
        break;
      }
      // Cards with protection flags have left by now. For the others this is 2 in 100 of one kind
      // in ten, about one call in 500, and the rest fall through to a read.
      if (Chance(0.02)) {
        FuseCall();
        break;
      }
      [[fallthrough]];
    case 5:
    case 6: ReadCall(at, count); break;
    default: WriteCall(at, count, true); break;
  }
}

// Presents the code through either the binary call or its hex twin, chosen at random. Both are
// built from the same bytes, so the checks that follow need not know which one ran.
void Soak::PresentCode(const CodeSlot& slot, reader::Bytes code) {
  const bool hex = Chance(0.5);
  std::string text = HexAll(code.data(), code.size());
  // Takes both forms of a call and runs one of them inside Checked, so each card below supplies
  // just its pair of functions.
  const auto call = [&](auto binary, auto fromHex) {
    Checked(hex ? "code check (hex)" : "code check", false, 0, false,
            [&] { return hex ? fromHex(text.data()) : binary(code.data()); });
  };
  switch (config_.card) {
    case reader::CardType::kSle4442:
      call([&](const unsigned char* c) { return IC_CheckPass_SLE4442(handle_, c); },
           [&](char* h) { return IC_CheckPass_4442hex(handle_, h); });
      break;
    case reader::CardType::kSle4428:
      call([&](const unsigned char* c) { return IC_CheckPass_SLE4428(handle_, c); },
           [&](char* h) { return IC_CheckPass_4428hex(handle_, h); });
      break;
    case reader::CardType::k102:
      // The card's code and the zone codes have separate calls on the 102; the zone number picks
      // the code in the second.
      if (slot.zone == 0) {
        call([&](const unsigned char* c) { return IC_CheckPass_102(handle_, c); },
             [&](char* h) { return IC_CheckPass_102hex(handle_, h); });
      } else {
        call([&](const unsigned char* c) { return IC_CheckAZPass_102(handle_, slot.zone, c); },
             [&](char* h) { return IC_CheckAZPass_102hex(handle_, slot.zone, h); });
      }
      break;
    default:
      // The 1604 has one call for all its codes and tells them apart by the selector, the key that
      // SlotsOf left unchanged.
      call([&](const unsigned char* c) { return IC_CheckPass_1604(handle_, slot.selector, c); },
           [&](char* h) { return IC_CheckPass_1604hex(handle_, slot.selector, h); });
      break;
  }
}

// Mirrors PresentCode for changing a code. The bytes passed in must be those in intent_.newCode,
// or a change that worked would be reported as a false success.
void Soak::ChangeCode(const CodeSlot& slot, reader::Bytes code) {
  const bool hex = Chance(0.5);
  std::string text = HexAll(code.data(), code.size());
  const auto call = [&](auto binary, auto fromHex) {
    Checked(hex ? "code change (hex)" : "code change", true, code.size(), false,
            [&] { return hex ? fromHex(text.data()) : binary(code.data()); });
  };
  switch (config_.card) {
    case reader::CardType::kSle4442:
      call([&](const unsigned char* c) { return IC_ChangePass_SLE4442(handle_, c); },
           [&](char* h) { return IC_ChangePass_4442hex(handle_, h); });
      break;
    case reader::CardType::kSle4428:
      call([&](const unsigned char* c) { return IC_ChangePass_SLE4428(handle_, c); },
           [&](char* h) { return IC_ChangePass_4428hex(handle_, h); });
      break;
    case reader::CardType::k102:
      if (slot.zone == 0) {
        call([&](const unsigned char* c) { return IC_ChangePass_102(handle_, c); },
             [&](char* h) { return IC_ChangePass_102hex(handle_, h); });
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

void Soak::CountCall(const CodeSlot& slot) {
  // A code without a counter has nothing to compare, so no call is made.
  if (slot.counter == -1) return;
  IcResult r = 0;
  switch (config_.card) {
    case reader::CardType::kSle4442:
      r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_SLE4442(handle_); });
      break;
    case reader::CardType::kSle4428:
      r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_SLE4428(handle_); });
      break;
    case reader::CardType::k102:
      r = Checked("error counter", false, 0, false, [&] { return IC_ReadCount_102(handle_); });
      break;
    default:
      r = Checked("error counter", false, 0, false,
                  [&] { return IC_ReadCount_1604(handle_, slot.selector); });
      break;
  }
  // A negative result is an error and is not compared here. Any other must equal the attempts
  // counted from the card itself, so a count of 0 is checked as well.
  if (r >= 0 && r != Attempts(slot)) {
    FalseSuccess("the error counter read " + std::to_string(r) + "; the card has " +
                 std::to_string(Attempts(slot)) + " attempts");
  }
}

void Soak::ProtectionCall() {
  reader::Card& card = *reader_.GetCard();
  // CodeCall comes here just for cards with protection flags, so what is not an SLE4442 is treated
  // as an SLE4428.
  const bool small = config_.card == reader::CardType::kSle4442;
  const std::size_t area = 32;  // the flags the protection calls reach
  const std::size_t count = 1 + Below(small ? 8 : 16);
  // Keeps the run inside the 32 flags: 8 bytes can start at 24 at the latest, 16 bytes at 16.
  const std::size_t at = Below(area - count + 1);
  const int a = static_cast<int>(at), n = static_cast<int>(count);
  // About seven calls in ten read the flags; the rest set them, which cannot be undone on this
  // card.
  if (Chance(0.7)) {
    if (small) {
      std::vector<std::uint8_t> flags(count);
      const IcResult r = Checked("IC_ReadProtection", false, 0, false,
                                 [&] { return IC_ReadProtection(handle_, a, n, flags.data()); });
      if (r == 0 && !std::equal(flags.begin(), flags.end(), card.protection.begin() + a)) {
        FalseSuccess("IC_ReadProtection returned flags the card does not hold", flags.data(),
                     flags.size());
      }
    } else {
      // The data comes first and the flags behind it, one byte each. For 3 bytes, 0 to 2 are data
      // and 3 to 5 are flags, and a flag of 1 arrives as 31 hex.
      std::vector<std::uint8_t> buffer(2 * count);
      const IcResult r = Checked("IC_ReadWithProtection", false, 0, false, [&] {
        return IC_ReadWithProtection(handle_, a, n, buffer.data());
      });
      const reader::Bytes data = Visible(at, count);
      // The flags come as the characters '0' and '1'.
      const bool flagsRight =
          std::equal(buffer.begin() + n, buffer.end(), card.protection.begin() + a,
                     [](std::uint8_t got, std::uint8_t flag) { return got == flag + 0x30; });
      if (r == 0 && (!std::equal(data.begin(), data.end(), buffer.begin()) || !flagsRight)) {
        // Setting this environment variable prints the bytes received and expected and the card's
        // flags before the mismatch is reported.
        if (std::getenv("ZELMAR_SOAK_TRACE") != nullptr) {
          std::fprintf(stderr, "got %s want %s flags %s\n",
                       Hex(buffer.data(), buffer.size()).c_str(),
                       Hex(data.data(), data.size()).c_str(),
                       Hex(card.protection.data() + a, count).c_str());
        }
        // The flags went back 0x30 up; the frame carried them as they were.
        std::vector<std::uint8_t> got = buffer;
        for (std::size_t i = count; i < got.size(); ++i)
          got[i] = static_cast<std::uint8_t>(got[i] - 0x30);
        FalseSuccess("IC_ReadWithProtection returned bytes or flags the card does not hold",
                     got.data(), got.size());
      }
    }
    return;
  }
  // Protecting bytes with their own contents (the card compares them).
  std::vector<std::uint8_t> buffer(card.memory.begin() + a, card.memory.begin() + a + n);
  const IcResult r = Checked("IC_WriteProtection", true, count, false,
                             [&] { return IC_WriteProtection(handle_, a, n, buffer.data()); });
  // Any flag that is not 0 counts as protected, so bytes that were protected before the call pass
  // too.
  if (r == 0 && !std::all_of(card.protection.begin() + a, card.protection.begin() + a + n,
                             [](std::uint8_t f) { return f != 0; })) {
    FalseSuccess("IC_WriteProtection reported done; bytes are still writable");
  }
}

// CodeCall makes this call just for cards without protection flags, which is why the other branch
// can take the 1604 for granted.
void Soak::FuseCall() {
  if (config_.card == reader::CardType::k102) {
    Checked("fuse", true, 0, false, [&] { return IC_Fuse_102(handle_); });
  } else {
    Checked("fuse", true, 0, false, [&] { return IC_Fuse_1604(handle_); });
  }
}

void Soak::NewCard() {
  // The new card is of the configured type, so slots_ and the data ranges still fit it. It is
  // powered up here, before the calls that follow use it.
  reader_.InsertCard(reader::MakeCard(config_.card), false);
  reader_.GetCard()->PowerUp();
  ++report_.cardsReplaced;
}

}  // namespace zelmar::soak
