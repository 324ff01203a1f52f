// The driver's commands on the software reader over the simulated line, in virtual time: each
// case a run of APDUs with the responses they must get, then the card's true state.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pcsc/apdu.h"
#include "pcsc/atr.h"
#include "pcsc/card_access_library.h"
#include "pcsc/device_name.h"
#include "pcsc/slot.h"
#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/sim_line.h"

namespace zelmar::pcsc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using reader::Card;

// Spaces are dropped before the digits are paired, so "FF B0" and "FFB0" both give {0xFF, 0xB0}. A
// lone last digit is ignored, and a pair that does not start with a hex digit makes std::stoul
// throw, which fails the test.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (const char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The inverse of Hex in one fixed spelling, so that responses can be compared as text: n bytes
// give 3n - 1 characters, and no bytes give "". The tests that cut a response with substr or check
// its size rely on this width.
std::string HexOf(const Bytes& bytes) {
  std::string out;
  // Room for the longest piece: a space, two digits and the terminating null.
  char two[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", b);
    out += two;
  }
  return out;
}

// A reader with a card on a simulated line, and the driver's engine over the library.
struct Bench {
  // `cardType` is the card really in the reader and `configured` is what the driver is told; they
  // differ only when a test passes both. The line is built under the same name that is opened
  // below, and the type is selected before the first APDU.
  explicit Bench(reader::CardType cardType, std::optional<CardType> configured = std::nullopt,
                 std::size_t memoryBytes = 0)
      : reader(cardType), line("PCSC-SIM", &reader) {
    sim::StartFresh();
    EXPECT_TRUE(access.Open("PCSC-SIM"));
    // The cast relies on both CardType enums giving each card the same number.
    const CardType type = configured.value_or(static_cast<CardType>(cardType));
    engine.emplace(access, CardSetup{type, memoryBytes, AtrForm::kCard});
    EXPECT_EQ(access.SelectType(type), 0);
  }
  Card& card() { return *reader.GetCard(); }

  // The response bytes, or "!" and the outcome's number when no response came.
  std::string Send(const std::string& apdu, std::size_t room = 600) {
    // The engine gets a copy made for this call, so whatever it does to the command bytes cannot
    // be seen through Send. A test that looks at the buffer afterwards has to call Transmit
    // itself.
    Bytes command = Hex(apdu);
    Bytes response(room);
    const Answer a = engine->Transmit(command, response);
    if (a.outcome != Outcome::kResponse) return "!" + std::to_string(static_cast<int>(a.outcome));
    // Only the first a.length bytes are the answer; without the cut, the rest of the 600 zero
    // bytes would be printed too.
    response.resize(a.length);
    return HexOf(response);
  }
  // Counts the frames the reader has recorded whose second byte on the wire is `opcode`. Frames of
  // a single byte have no such byte and are passed over.
  std::size_t FramesWith(std::uint8_t opcode) const {
    std::size_t n = 0;
    for (const auto& f : reader.Frames()) n += f.wire.size() > 1 && f.wire[1] == opcode ? 1 : 0;
    return n;
  }

  // The order of these members matters: the line keeps a pointer to the reader and the engine is
  // built over the access, so each must be constructed before, and destroyed after, what uses it.
  reader::Reader reader;
  sim::SimLine line;
  LibraryCardAccess access;
  std::optional<ApduEngine> engine;
};

struct Step {
  std::string apdu;
  std::string response;  // data and status word, or "!n" for an outcome without a response
};

// `setup` changes the card before the first APDU and `check` looks at its memory after the last
// one. Either may be null and is then skipped.
struct Case {
  const char* name;
  reader::CardType type;
  std::vector<Step> steps;
  std::function<void(Card&)> setup = nullptr;
  std::function<void(Card&)> check = nullptr;
};

const std::string kNoResponse = "!1";  // Outcome::kCommunicationError
const std::string kTimedOut = "!2";

const std::vector<Case>& Cases() {
  using T = reader::CardType;
  // The steps of a case run in order on one card, so each depends on what the earlier ones left
  // behind. In the flash264 case the data begins with a two-byte offset: 01 06 is 262, so page 3
  // puts A1 at 3 * 264 + 262. Offset 01 08 is 264, one past the page, and gets 6B 00.
  static const std::vector<Case> cases = {
      {"sle4442 read, write only after the code, code change",
       T::kSle4442,
       {{"FF B0 00 10 04", "10 11 12 13 90 00"},
        {"FF D6 00 40 02 AA BB", "69 82"},
        {"FF 20 00 00", "63 C3"},
        {"FF 20 00 00 03 FF FF FF", "90 00"},
        {"FF D6 00 40 02 AA BB", "90 00"},
        {"FF 24 01 00 03 11 22 33", "90 00"}},
       [](Card& c) {
         // Each byte holds its own address, so the read of 4 bytes at 0x10 must give 10 11 12 13,
         // and a wrong address would show in the data.
         for (int i = 0; i < 256; ++i) c.memory[i] = static_cast<std::uint8_t>(i);
       },
       [](Card& c) {
         EXPECT_EQ(c.memory[0x40], 0xAA);
         EXPECT_EQ(c.memory[0x41], 0xBB);
         // The code change must reach the card itself, not just be answered with 90 00.
         EXPECT_EQ(c.secret, Hex("11 22 33"));
       }},
      {"sle4442 wrong codes down to the lock; the right one then fails too",
       T::kSle4442,
       {{"FF 20 00 00 03 12 34 56", "63 C2"},
        {"FF 20 00 00", "63 C2"},
        {"FF 20 00 00 03 12 34 56", "63 C1"},
        {"FF 20 00 00 03 12 34 56", "63 C0"},
        {"FF 20 00 00 03 FF FF FF", "69 83"},
        {"FF D6 00 40 01 00", "69 83"}},
       nullptr,
       [](Card& c) {
         // Each wrong code clears one of the three low bits, 7 to 3 to 1 to 0, while the status
         // word counts the bits left: C2, C1, C0. At 0 even the right code gets 69 83.
         EXPECT_EQ(c.errorCounter & 7, 0);
         EXPECT_EQ(c.memory[0x40], 0xFF);
       }},
      {"sle4442 protected byte, protection flags, the card's end",
       T::kSle4442,
       {{"FF 20 00 00 03 FF FF FF", "90 00"},
        {"FF D6 00 05 01 00", "65 81"},
        {"FF D6 00 06 01 00", "90 00"},
        {"FF B2 00 04 03", "00 01 00 90 00"},
        {"FF B2 00 1F 04", "00 62 82"},
        {"FF B0 00 FE 04", "FF FF 62 82"},
        {"FF B0 01 00 01", "6B 00"},
        {"FF D6 00 FF 02 00 00", "6B 00"}},
       [](Card& c) {
         // One entry for each of the first 32 bytes, 1 meaning protected. With only entry 5 set,
         // reading three flags from address 4 gives 00 01 00, and reading four from 0x1F finds one
         // left and ends in 62 82.
         c.protection.assign(32, 0);
         c.protection[5] = 1;
       },
       [](Card& c) {
         EXPECT_EQ(c.memory[5], 0xFF);
         EXPECT_EQ(c.memory[6], 0x00);
         // The two-byte write at 0xFF would run past the end. It must be refused whole, so the one
         // byte that would have fitted keeps its FF.
         EXPECT_EQ(c.memory[0xFF], 0xFF);
       }},
      {"malformed commands and unknown instructions",
       T::kSle4442,
       {{"00 B0 00 00 04", "6E 00"},
        {"FF 99 00 00 00", "6D 00"},
        {"FF B0 00", "67 00"},
        {"FF D6 00 00 05 01 02", "67 00"},
        {"FF D6 00 00", "67 00"},
        {"FF 20 00 00 02 FF FF", "67 00"},
        {"FF 20 00 01 03 FF FF FF", "6A 81"},
        {"FF B0 00 00 00 10 01", "67 00"},
        {"FF 0E 00 00 02 00 02", "6A 81"},
        {"FF B4 00 00 02", "6A 81"},
        {"FF CA 00 00 00", "6A 81"},
        {"FF CA 01 00 00", "A2 13 10 91 90 00"},
        {"FF A4 00 00 01 09", "6A 81"}},
       nullptr,
       nullptr},
      {"sle4428 code, write, counter",
       T::kSle4428,
       {{"FF D6 00 10 01 5A", "69 82"},
        {"FF 20 00 00 02 00 00", "63 C7"},
        {"FF 20 00 00 02 FF FF", "90 00"},
        {"FF D6 03 F0 02 5A 5B", "90 00"},
        {"FF B0 03 F0 02", "5A 5B 90 00"}},
       nullptr,
       [](Card& c) { EXPECT_EQ(c.memory[0x3F0], 0x5A); }},
      {"102 card code, zone code, erase",
       T::k102,
       {{"FF 20 00 00 02 12 34", "63 C3"},
        {"FF 20 00 00 02 FF FF", "90 00"},
        {"FF D6 00 16 02 01 02", "90 00"},
        {"FF 0E 00 16 02 00 02", "90 00"},
        {"FF 0E 00 17 02 00 02", "67 00"},
        {"FF 20 00 01 06 FF FF FF FF FF FF", "90 00"},
        {"FF 20 00 03 02 FF FF", "6A 81"}},
       nullptr,
       [](Card& c) {
         // The bytes held 01 02 after the write, so FF here shows that the erase really ran. The
         // same erase started at 0x17 is turned down with 67 00.
         EXPECT_EQ(c.memory[0x16], 0xFF);
         EXPECT_EQ(c.memory[0x17], 0xFF);
       }},
      {"1604 codes by selector",
       T::k1604,
       {{"FF 20 00 00 02 FF FF", "90 00"},
        {"FF 20 00 01 02 12 34", "63 C7"},
        {"FF 20 00 05 02 FF FF", "6A 81"},
        {"FF 24 01 00 02 43 21", "90 00"}},
       nullptr,
       [](Card& c) {
         // The new code 43 21 is kept in the card's ordinary memory at bytes 10 and 11, which is
         // why the check reads it there.
         EXPECT_EQ(c.memory[10], 0x43);
         EXPECT_EQ(c.memory[11], 0x21);
       }},
      {"4406 value and deduction; more than it holds writes nothing",
       T::k4406,
       {{"FF B4 00 00 02", "1A 10 90 00"},
        {"FF 30 00 00 02 00 64", "90 00"},
        {"FF B4 00 00 02", "19 AC 90 00"},
        {"FF 30 00 00 02 7F FF", "6B 00"},
        {"FF B4 00 00 02", "19 AC 90 00"}},
       [](Card& c) {
         // The value is the number of set bits in each stage, weighted 4096, 512, 64, 8 and 1.
         // These stages have 1, 4, 8, 2 and 0 bits: 4096 + 2048 + 512 + 16 = 6672, which is the 1A
         // 10 that the first step reads.
         const Bytes stages = Hex("01 0F FF 03 00");
         std::copy(stages.begin(), stages.end(), c.memory.begin() + 8);
       },
       [](Card& c) {
         // After taking off 0x64 = 100 the value is 6572, or 19 AC: 1, 4, 6, 5 and 4 bits give
         // 4096 + 2048 + 384 + 40 + 4. The refused deduction of 7F FF must leave these stages as
         // they are.
         EXPECT_EQ(Bytes(c.memory.begin() + 8, c.memory.begin() + 13), Hex("01 0F 3F F8 F0"));
       }},
      {"eeprom8 page-aligned write",
       T::kEeprom8,
       {{"FF D6 00 05 06 01 02 03 04 05 06", "90 00"},
        {"FF B0 00 05 06", "01 02 03 04 05 06 90 00"},
        {"FF B0 07 FC 08", "FF FF FF FF 62 82"}},
       nullptr,
       [](Card& c) {
         // Six bytes from address 5 end at address 10, so the write starts and ends off an 8-byte
         // boundary and must still land unbroken. The last read starts at 0x7FC = 2044 and gets
         // the 4 bytes left of 2048.
         EXPECT_EQ(Bytes(c.memory.begin() + 5, c.memory.begin() + 11), Hex("01 02 03 04 05 06"));
       }},
      {"flash264 page and offset",
       T::kFlash264,
       {{"FF D6 00 03 05 01 06 A1 A2 A3", "90 00"},
        {"FF B0 00 03 02 01 06 03", "A1 A2 A3 90 00"},
        {"FF B0 01 FF 02 01 07 00", "FF 62 82"},
        {"FF B0 00 03 02 01 08 00", "6B 00"},
        {"FF B0 00 03 02 01 07", "67 00"},
        {"FF D6 00 03 03 01 08 00", "6B 00"},
        {"FF B0 02 00 02 00 00 01", "6B 00"}},
       nullptr,
       [](Card& c) { EXPECT_EQ(c.memory[3 * 264 + 262], 0xA1); }},
  };
  return cases;
}

TEST(DriverCommands, EveryCardTypeAgainstTheCardsState) {
  for (const Case& k : Cases()) {
    SCOPED_TRACE(k.name);
    // A new bench for each case, so a locked card or a changed code cannot leak into the next one.
    Bench bench(k.type);
    if (k.setup) k.setup(bench.card());
    // EXPECT rather than ASSERT lets the remaining steps and the check run after a mismatch; the
    // APDU is printed to show which step it was.
    for (const Step& step : k.steps) EXPECT_EQ(bench.Send(step.apdu), step.response) << step.apdu;
    if (k.check) k.check(bench.card());
  }
}

TEST(DriverCommands, AWrongCodeIsPresentedOnceEvenWhenItsReplyIsSpoilt) {
  Bench bench(reader::CardType::kSle4442);
  // Spoils every reply, so the driver cannot tell from the line whether the card took the code.
  bench.reader.faults.corruptChecksum.Always();
  EXPECT_NE(bench.Send("FF 20 00 00 03 12 34 56").substr(0, 5), "90 00");
  bench.reader.faults.corruptChecksum.Off();
  // Sending the frame again would be the usual cure for a bad reply, but each wrong presentation
  // costs one of three attempts, so exactly one may go out.
  EXPECT_EQ(bench.FramesWith('S'), 1u);
  EXPECT_EQ(bench.card().errorCounter & 7, 3);  // 0b011: one attempt spent
}

TEST(DriverCommands, TheCardTypeComesFromTheConfigurationOrFromSelectCardType) {
  // The card is an SLE4428 but the driver is told SLE4442, so the first read is answered 69 81
  // until the next command selects type 02.
  Bench bench(reader::CardType::kSle4428, CardType::kSle4442);
  EXPECT_EQ(bench.Send("FF B0 00 00 01"), "69 81");
  EXPECT_EQ(bench.Send("FF A4 00 00 01 02"), "90 00");
  const std::string end = bench.Send("FF B0 03 FC 08");  // the 1024 bytes of an SLE4428
  // 0x3FC is 1020, so 4 of the 8 bytes asked for exist. With the status word that makes 6 bytes,
  // or 17 characters of text.
  EXPECT_EQ(end.size(), 6 * 3 - 1);
  EXPECT_EQ(end.substr(end.size() - 5), "62 82");
}

// The reader's faults: no command is reported done that did not happen.
TEST(DriverCommands, FaultsOfTheLineGiveNoSuccess) {
  struct Fault {
    const char* name;
    std::function<void(reader::Faults&)> arm;
    std::string expected;
  };
  const std::vector<Fault> faults = {
      {"short replies", [](reader::Faults& f) { f.shortReply.Always(); }, kNoResponse},
      {"bad sums", [](reader::Faults& f) { f.corruptChecksum.Always(); }, kNoResponse},
      {"refused frames", [](reader::Faults& f) { f.refuseFrame.Always(); }, kNoResponse},
      {"dropped bytes", [](reader::Faults& f) { f.dropByte.Always(); }, kTimedOut},
      {"silent reader", [](reader::Faults& f) { f.silent.Always(); }, kTimedOut},
  };
  // Each command with what a success must mean on the card.
  struct Command {
    std::string apdu;
    // Asked only when the response ends in 90 00; it tells from the card's state or the response
    // itself whether the command truly had its effect.
    std::function<bool(Card&, const std::string&)> done;
  };
  const std::vector<Command> commands = {
      {"FF B0 00 00 10",
       [](Card& c, const std::string& r) { return r.substr(0, 2) == HexOf({c.memory[0]}); }},
      {"FF 20 00 00 03 FF FF FF", [](Card& c, const std::string&) { return c.CodePresented(); }},
      {"FF D6 00 40 02 AA BB",
       [](Card& c, const std::string&) {
         return c.memory[0x40] == 0xAA && c.memory[0x41] == 0xBB;
       }},
      {"FF B2 00 00 20", [](Card&, const std::string& r) { return r.size() == 34 * 3 - 1; }},
  };
  for (const Fault& fault : faults) {
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(fault.name) + ": " + command.apdu);
      Bench bench(reader::CardType::kSle4442);
      // Differs from the FF of blank memory, so a read answered with filler bytes does not pass
      // for the card's data.
      bench.card().memory[0] = 0x5A;
      bench.card().secret = Hex("FF FF FF");
      // Characters 3 and 4 of the text are the instruction byte. A write needs the code first, and
      // it is presented while the line still works; otherwise the write would stop at 69 82 and
      // never meet the fault.
      if (command.apdu.substr(3, 2) == "D6") bench.Send("FF 20 00 00 03 FF FF FF");
      fault.arm(bench.reader.faults);
      const std::string response = bench.Send(command.apdu);
      // Replacing the whole set turns off whichever fault was armed.
      bench.reader.faults = reader::Faults{};
      const bool success = response.size() >= 5 && response.substr(response.size() - 5) == "90 00";
      // An error status word meets neither branch and is accepted, since it claims no success.
      // Only a 90 00 has to be proved, and only a missing response has to match the outcome
      // expected for the fault.
      if (success) {
        EXPECT_TRUE(command.done(bench.card(), response)) << response;
      } else if (response.substr(0, 1) == "!") {
        EXPECT_EQ(response, fault.expected);
      }
    }
  }
}

// 65 81 says the card holds other bytes than were written; a port that fails is no such
// difference.
TEST(DriverCommands, APortThatFailsIsNoReadBackDifference) {
  Bench bench(reader::CardType::kSle4442);
  EXPECT_EQ(bench.Send("FF 20 00 00 03 FF FF FF"), "90 00");
  // Set after the code has been accepted, so only the write command meets the failing port.
  // Single-byte writes still go through.
  bench.line.onWrite = [](std::size_t, std::uint32_t count) {
    sim::WriteEffect effect;
    effect.written = count;
    effect.fail = count > 1;  // every frame from now on
    return effect;
  };
  EXPECT_EQ(bench.Send("FF D6 00 40 02 AA BB"), kNoResponse);
  // Still the blank value, so the answer without a response is also true of the card.
  EXPECT_EQ(bench.card().memory[0x40], 0xFF);
}

TEST(DriverCommands, AResponseBufferTooSmallGetsNothingWritten) {
  Bench bench(reader::CardType::kSle4442);
  // 16 data bytes and the status word need 18 bytes of room, so 17 is one too few and the call
  // ends with outcome 4. With 18 the status word follows the 16 * 3 = 48 characters of data.
  EXPECT_EQ(bench.Send("FF B0 00 00 10", 17), "!4");
  EXPECT_EQ(bench.Send("FF B0 00 00 10", 1), "!4");
  EXPECT_EQ(bench.Send("FF B0 00 00 10", 18).substr(48), "90 00");
}

TEST(DriverCommands, CodesAreClearedFromTheCommandOnceUsed) {
  Bench bench(reader::CardType::kSle4442);
  Bytes command = Hex("FF 20 00 00 03 FF FF FF");
  Bytes response(2);
  // Called directly because Send would hide the command buffer. Only the three code bytes become
  // zero; the five header bytes stay.
  bench.engine->Transmit(command, response);
  EXPECT_EQ(command, Hex("FF 20 00 00 03 00 00 00"));
}

TEST(DriverControl, IrreversibleStepsNameTheirCardType) {
  Bench bench(reader::CardType::k102);
  Bytes out(2);
  // Sends a control code and gives the answer as text, or "!" when there is none. `out` has room
  // for just a status word and is reused by each call.
  const auto control = [&](unsigned long code, const std::string& input) {
    const Bytes in = Hex(input);
    const Answer a = bench.engine->Control(code, in, out);
    return a.outcome == Outcome::kResponse ? HexOf(Bytes(out.begin(), out.begin() + a.length))
                                           : "!";
  };
  // The first data byte names the card type the step is meant for. The driver is set to a 102,
  // type 03, so 04 is refused before anything permanent happens.
  EXPECT_EQ(control(control::kBlowFuse, "04"), "69 81");  // meant for a 1604
  EXPECT_EQ(bench.Send("FF 20 00 00 02 FF FF"), "90 00");
  // Neither the refused step nor the code presentation may have blown the fuse; checked here
  // because it cannot be undone by the next step.
  EXPECT_FALSE(bench.card().fused);
  EXPECT_EQ(control(control::kBlowFuse, "03"), "90 00");
  EXPECT_TRUE(bench.card().fused);
  EXPECT_EQ(control(control::kPersonalise4406, "03 00 10"), "6A 81");
  // A control code the engine does not know gets no response at all, not even a status word.
  EXPECT_EQ(control(0x42000000 + 1, "03"), "!");
}

TEST(DriverAtr, DocumentedAnswersToReset) {
  // The historical bytes A2 13 10 91 are the same four that FF CA 01 00 00 returns in the
  // malformed-commands case.
  EXPECT_EQ(HexOf(AnswerToReset(CardType::kSle4442, AtrForm::kCard)), "3B 04 A2 13 10 91");
  // The last byte is the exclusive or of everything after the 3B, so it changes with the card's
  // byte: 0F gives 67, 10 gives 78 and 00 gives 68. Any edit to these strings has to recompute it.
  EXPECT_EQ(HexOf(AnswerToReset(CardType::kSle4442, AtrForm::kStorage)),
            "3B 8F 80 01 80 4F 0C A0 00 00 03 06 0F 00 00 00 00 00 00 67");
  // The card form is asked for, yet the storage form comes back; the same holds below when no type
  // is known.
  EXPECT_EQ(HexOf(AnswerToReset(CardType::kSle4428, AtrForm::kCard)),
            "3B 8F 80 01 80 4F 0C A0 00 00 03 06 10 00 00 00 00 00 00 78");
  EXPECT_EQ(HexOf(AnswerToReset(std::nullopt, AtrForm::kCard)),
            "3B 8F 80 01 80 4F 0C A0 00 00 03 06 00 00 00 00 00 00 00 68");
}

TEST(DriverDeviceName, NamesFromTheRight) {
  struct Good {
    const char* name;
    const char* port;
    std::optional<CardType> type;
    AtrForm atr;
    std::size_t size;
  };
  const std::vector<Good> good = {
      {"/dev/ttyUSB0:type=sle4442", "/dev/ttyUSB0", CardType::kSle4442, AtrForm::kCard, 0},
      {"tcp://reader.example:3333:type=102", "tcp://reader.example:3333", CardType::k102,
       AtrForm::kCard, 0},
      {"tcp://10.0.0.7:4001", "tcp://10.0.0.7:4001", std::nullopt, AtrForm::kCard, 0},
      {"/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0:atr=storage:type=sle4442",
       "/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0", CardType::kSle4442, AtrForm::kStorage,
       0},
      {"/dev/ttyS0:type=eeprom32:size=4096", "/dev/ttyS0", CardType::kEeprom32, AtrForm::kCard,
       4096},
  };
  for (const Good& g : good) {
    std::string why;
    const auto config = ParseDeviceName(g.name, why);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(config) << g.name << ": " << why;
    EXPECT_EQ(config->port, g.port);
    EXPECT_EQ(config->type, g.type);
    EXPECT_EQ(config->atr, g.atr);
    EXPECT_EQ(config->size, g.size);
  }
  // Each bad name is paired with a fragment its message must contain, so the wording around it may
  // change freely.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"", "device path"},
      {"ttyUSB0:type=sle4442", "device path"},
      {"/dev/ttyUSB0:type=sle9999", "unknown card type"},
      {"/dev/ttyUSB0:kind=sle4442", "unknown option"},
      {"/dev/ttyUSB0:type=102:type=102", "twice"},
      {"/dev/ttyUSB0:atr=raw", "card or storage"},
      {"tcp://host:99999:type=102", "1 to 65535"},
      {"tcp://host", "tcp://HOST:PORT"},
      {"/dev/tty USB0", "characters"},
      {"/dev/ttyUSB0:type=sle4442:size=64", "size="},
      {"/dev/ttyUSB0:type=eeprom8:size=12", "multiple"},
      {"/dev/ttyUSB0:extra:type=102", "no colon"},
  };
  for (const auto& [name, reason] : bad) {
    std::string why;
    EXPECT_FALSE(ParseDeviceName(name, why)) << name;
    EXPECT_NE(why.find(reason), std::string::npos) << name << ": " << why;
  }
}

// Presence, in virtual time: the slot's clock is the simulated line's.
struct PresenceBench {
  PresenceBench() : reader(reader::CardType::kSle4442), line("PCSC-SIM", &reader) {
    sim::StartFresh();
    DeviceConfig config;
    config.port = "PCSC-SIM";
    config.type = CardType::kSle4442;
    // The slot is given no opened port: it gets the access object and the name, and opens the port
    // itself. Its clock counts in milliseconds, hence the division.
    slot.emplace(config, std::make_unique<LibraryCardAccess>(),
                 [] { return static_cast<std::int64_t>(sim::NowUs() / 1000); });
  }
  // One of pcscd's polls, 400 ms after the last; the time it held the reader.
  std::uint64_t PollUs(bool& present) {
    sim::AdvanceUs(400000);
    // Taken after the 400 ms step, so the result holds only the time spent inside Present.
    const std::uint64_t start = sim::NowUs();
    present = slot->Present();
    return sim::NowUs() - start;
  }
  reader::Reader reader;
  sim::SimLine line;
  std::optional<Slot> slot;
};

TEST(DriverPresence, RemovalAndInsertionSeenAtTheNextPoll) {
  PresenceBench b;
  bool present = false;
  b.PollUs(present);
  EXPECT_TRUE(present);
  auto card = b.reader.RemoveCard();
  b.PollUs(present);
  EXPECT_FALSE(present);
  b.reader.InsertCard(std::move(card));
  b.PollUs(present);
  EXPECT_TRUE(present);
}

// pcscd's poll every 400 ms costs the line one byte each way: 2 bytes of 1.04 ms at 9600
// baud, about 0.5 % of the line.
TEST(DriverPresence, APollTakesUnderOnePercentOfTheLine) {
  PresenceBench b;
  bool present = false;
  // The first poll also opens the port; it is kept out of the count by clearing the record after
  // it.
  b.PollUs(present);
  b.line.ClearRecord();
  // Clearing the line's record leaves the reader's running total alone, so the starting value is
  // subtracted later.
  const std::size_t sentBefore = b.reader.Stats().bytesToHost;
  constexpr int kPolls = 25;
  for (int i = 0; i < kPolls; ++i) b.PollUs(present);
  EXPECT_TRUE(present);
  const std::size_t bytes = b.line.HostBytes().size() + (b.reader.Stats().bytesToHost - sentBefore);
  EXPECT_EQ(bytes, 2u * kPolls);
  // Ten bits on the wire for each byte, with start and stop bit: 50 bytes take about 0.052 s of
  // the 10 s that 25 polls span, or 0.52 %.
  const double lineSeconds = static_cast<double>(bytes) * 10 / 9600;
  EXPECT_LT(lineSeconds / (kPolls * 0.4), 0.01);
}

TEST(DriverPresence, OneBusyAnswerIsNoRemoval) {
  PresenceBench b;
  bool present = false;
  b.PollUs(present);
  b.reader.faults.statusByte = 0x82;
  // One odd answer, then normal ones again: the poll must ask once more before it reports a
  // removal. Two in a row, as armed below, do count as one.
  b.reader.faults.statusAnswer.Next(1);
  b.PollUs(present);
  EXPECT_TRUE(present);
  b.reader.faults.statusAnswer.Next(2);
  b.PollUs(present);
  EXPECT_FALSE(present);
}

TEST(DriverPresence, ASilentLineHoldsEachPollBrieflyAndBacksOff) {
  PresenceBench b;
  bool present = false;
  b.PollUs(present);
  ASSERT_TRUE(present);
  b.reader.faults.silent.Always();
  // The count so far is subtracted later, so only polls made during the silence are measured.
  const std::size_t before = b.slot->LinePolls();
  std::uint64_t longest = 0;
  for (int i = 0; i < 75; ++i) {  // 30 seconds of pcscd's polls
    longest = std::max(longest, b.PollUs(present));
  }
  EXPECT_FALSE(present);
  EXPECT_LE(longest, 150000u);                   // each poll's hold on the reader
  EXPECT_LE(b.slot->LinePolls() - before, 12u);  // most polls answered from memory
  std::vector<std::uint8_t> atr;
  bool timedOut = false;
  const std::uint64_t start = sim::NowUs();
  EXPECT_FALSE(b.slot->PowerUp(atr, timedOut));
  EXPECT_TRUE(timedOut);
  EXPECT_LE(sim::NowUs() - start, 1000000u);  // a connection fails within a second
  // A command meanwhile fails as quickly.
  Bytes command = Hex("FF B0 00 00 10");
  Bytes response(18);
  const std::uint64_t sent = sim::NowUs();
  EXPECT_EQ(b.slot->Transmit(command, response).outcome, Outcome::kTimeout);
  EXPECT_LE(sim::NowUs() - sent, 1000000u);
  b.reader.faults.silent.Off();
  // Up to 15 polls, 6 seconds, because after the back-off the slot may go on answering from memory
  // for a while before it tries the line again.
  for (int i = 0; i < 15 && !present; ++i) b.PollUs(present);
  EXPECT_TRUE(present);
  EXPECT_EQ(b.slot->Transmit(command, response).outcome, Outcome::kResponse);
}

TEST(DriverPresence, APortAbsentAtStartIsOpenedWhenItAppears) {
  sim::StartFresh();
  DeviceConfig config;
  config.port = "PCSC-LATE";
  config.type = CardType::kSle4442;
  Slot slot(config, std::make_unique<LibraryCardAccess>(),
            [] { return static_cast<std::int64_t>(sim::NowUs() / 1000); });
  // The slot exists before any line of that name does, so this first poll has nothing to open.
  sim::AdvanceUs(400000);
  EXPECT_FALSE(slot.Present());
  reader::Reader reader(reader::CardType::kSle4442);
  sim::SimLine line("PCSC-LATE", &reader);
  bool present = false;
  int polls = 0;
  // `polls` also counts the poll that succeeds, so the limit of 5 below means 5 * 400 ms = 2 s.
  for (; polls < 10 && !present; ++polls) {
    sim::AdvanceUs(400000);
    present = slot.Present();
  }
  EXPECT_TRUE(present);
  EXPECT_LE(polls, 5);  // within 2 s
}

}  // namespace
}  // namespace zelmar::pcsc

namespace zelmar::pcsc {
namespace {

// pcscd calls each reader from its event thread (presence) and its clients' threads
// (commands), and several readers at once: two readers, two threads on each.
TEST(DriverConcurrency, ReadersAndTheirThreadsTakeTurns) {
  struct Reader {
    explicit Reader(const char* name) : model(reader::CardType::kSle4442), line(name, &model) {
      // Known bytes 30 to 3F, so an answer mixed up with a poll's traffic does not match them.
      for (std::size_t i = 0; i < 16; ++i)
        model.GetCard()->memory[i] = static_cast<std::uint8_t>(0x30 + i);
      DeviceConfig config;
      config.port = name;
      config.type = CardType::kSle4442;
      slot.emplace(config, std::make_unique<LibraryCardAccess>(),
                   [] { return static_cast<std::int64_t>(sim::NowUs() / 1000); });
    }
    reader::Reader model;
    sim::SimLine line;
    std::optional<Slot> slot;
  };
  Reader first("PCSC-SIM-1"), second("PCSC-SIM-2");
  // Each thread has its own virtual clock, so a command may time out behind the other
  // thread's poll: what must hold is that every 90 00 carries the card's bytes.
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  const auto commands = [&](Slot& slot, const Card& card) {
    for (int i = 0; i < 50; ++i) {
      Bytes command = Hex("FF B0 00 00 10");
      Bytes response(18);
      const Answer a = slot.Transmit(command, response);
      // A timeout is allowed here, as explained above, and is simply not counted as an answer.
      if (a.outcome != Outcome::kResponse) continue;
      ++answered;
      const bool ok = a.length == 18 && response[16] == 0x90 && response[17] == 0x00;
      // A length of 2 is a bare status word, an honest failure. Anything else must be the full 18
      // bytes, ending in 90 00 and equal to the card's memory.
      if (a.length != 2 &&
          (!ok || !std::equal(response.begin(), response.begin() + 16, card.memory.begin()))) {
        ++wrong;
      }
    }
  };
  const auto polls = [&](Slot& slot) {
    for (int i = 0; i < 50; ++i) {
      sim::AdvanceUs(400000);
      slot.Present();
    }
  };
  std::vector<std::thread> threads;
  for (Reader* r : {&first, &second}) {
    // std::thread copies its arguments, so the slot and the card are passed by reference wrappers;
    // both threads of a reader must share one slot for the test to mean anything.
    threads.emplace_back(commands, std::ref(*r->slot), std::cref(*r->model.GetCard()));
    threads.emplace_back(polls, std::ref(*r->slot));
  }
  // All threads end before the counters are read and before the readers they refer to are
  // destroyed.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without this the test would also pass if every command had timed out.
  EXPECT_GT(answered.load(), 0);
}

}  // namespace
}  // namespace zelmar::pcsc
