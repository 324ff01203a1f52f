// The PC/SC driver's command handling over the simulated line, against a reader played from
// fuzzer bytes or the software reader with fault switches.
//
// Input: the card type, the count of commands (1 to 4), each command as a length byte, its
// bytes and the size of the response buffer; then 0xFD, a fault mask and the software
// reader, or the reader's stream (see sim/fuzzed_reader.h).
//
// Oracle: every response fits the caller's buffer and nothing is written past it; a response
// always ends with a status word; against the software reader, a 90 00 holds on its card
// (written bytes are there, read bytes are the card's, a presented code is presented), unless
// a byte of a response was dropped or sent twice on the line during the command: a frame so
// mangled can pass its 8-bit checksum by chance, and nothing on the line tells it from the
// reader's own (the soak proves such cases one by one).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "pcsc/apdu.h"
#include "pcsc/card_access_library.h"
#include "reader/card_models.h"
#include "reader/reader.h"

namespace zelmar::fuzz {
namespace {

constexpr std::uint8_t kTrueReaderMark = 0xFD;

struct Command {
  std::vector<std::uint8_t> apdu;
  std::size_t room = 0;
};

void ArmFaults(reader::Faults& f, std::uint8_t mask) {
  if (mask & 0x01) f.shortReply.Next(1);
  if (mask & 0x02) f.corruptChecksum.Next(2);
  if (mask & 0x04) f.dropByte.Next(1);
  if (mask & 0x08) f.refuseFrame.Next(1);
  if (mask & 0x10) {
    f.tearAfter = 1;
    f.tearWrite.Next(1);
  }
  if (mask & 0x20) f.duplicateByte.Next(1);
  if (mask & 0x40) f.silent.Next(3);
}

std::uint32_t Big16(const std::uint8_t* b) { return static_cast<std::uint32_t>(b[0] << 8 | b[1]); }

bool EndsOk(const std::uint8_t* response, std::size_t length) {
  return length >= 2 && response[length - 2] == 0x90 && response[length - 1] == 0x00;
}

// A success against the software reader holds on its card.
void CheckTruth(reader::Reader& r, pcsc::CardType type, const std::vector<std::uint8_t>& apdu,
                const std::uint8_t* response, std::size_t length) {
  reader::Card* card = r.GetCard();
  if (card == nullptr || apdu.size() < 5 ||
      static_cast<std::uint8_t>(card->Type()) != static_cast<std::uint8_t>(type))
    return;
  const std::uint8_t ins = apdu[1];
  const bool flash = type == pcsc::CardType::kFlash264;
  const std::uint32_t p1p2 = Big16(&apdu[2]);
  const bool plainMemory = type == pcsc::CardType::kSle4442 || type == pcsc::CardType::kEeprom8 ||
                           type == pcsc::CardType::kEeprom32 || flash;
  if (ins == pcsc::ins::kUpdateBinary && EndsOk(response, length) && apdu[4] != 0) {
    std::size_t at = 5, n = apdu[4];
    std::uint32_t address = p1p2;
    if (flash) {
      address = p1p2 * 264 + Big16(&apdu[5]);
      at += 2;
      n -= 2;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (card->memory.at(address + i) != apdu[at + i])
        Fail("UPDATE BINARY 90 00, the card holds other bytes");
    }
  }
  if (ins == pcsc::ins::kReadBinary && plainMemory && length >= 2 && response[length - 2] != 0x63 &&
      (EndsOk(response, length) ||
       (response[length - 2] == 0x62 && response[length - 1] == 0x82))) {
    std::uint32_t address = p1p2;
    if (flash) {  // P1P2 the page; the offset in it from the data, if any
      address = p1p2 * 264 + (apdu.size() >= 7 && apdu[4] == 2 ? Big16(&apdu[5]) : 0);
    }
    for (std::size_t i = 0; i + 2 < length; ++i) {
      if (card->memory.at(address + i) != response[i])
        Fail("READ BINARY returned what the card does not hold");
    }
  }
  if (ins == pcsc::ins::kVerify && apdu[3] == 0 && apdu[4] != 0 && EndsOk(response, length) &&
      (type == pcsc::CardType::kSle4442 || type == pcsc::CardType::kSle4428 ||
       type == pcsc::CardType::k4406) &&
      !card->CodePresented()) {
    Fail("VERIFY 90 00 with no code presented on the card");
  }
}

}  // namespace
}  // namespace zelmar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  using namespace zelmar::fuzz;
  sim::StartFresh();
  FuzzInput in(data, size);
  const auto type = static_cast<pcsc::CardType>(1 + in.Byte() % 8);
  std::vector<Command> commands(1 + in.Byte() % 4);
  for (Command& c : commands) {
    c.apdu.resize(in.Byte());
    for (std::uint8_t& b : c.apdu) b = in.Byte();
    c.room = static_cast<std::size_t>(in.Byte()) * 3;
  }
  const bool trueReader = in.RestSize() >= 2 && in.Rest()[0] == kTrueReaderMark;
  sim::SimLine line("FUZZ-PCSC");
  std::unique_ptr<reader::Reader> softwareReader;
  if (trueReader) {
    softwareReader = std::make_unique<reader::Reader>(static_cast<reader::CardType>(type));
    ArmFaults(softwareReader->faults, in.Rest()[1]);
    line.SetFarEnd(softwareReader.get());
  }
  FuzzedReader script(trueReader ? nullptr : in.Rest(), trueReader ? 0 : in.RestSize());
  pcsc::LibraryCardAccess access;
  if (!access.Open("FUZZ-PCSC")) Fail("cannot open the simulated line");
  if (!trueReader) script.Attach(line);
  pcsc::ApduEngine engine(access, pcsc::CardSetup{type, 0, pcsc::AtrForm::kCard});
  access.SelectType(type);
  for (Command& c : commands) {
    GuardedBuffer response(c.room);
    std::vector<std::uint8_t> apdu = c.apdu;
    const auto mangled = [&] {
      return softwareReader ? softwareReader->faults.dropByte.Fired() +
                                  softwareReader->faults.duplicateByte.Fired()
                            : 0;
    };
    const int mangledBefore = mangled();
    const pcsc::Answer a = engine.Transmit(apdu, {response.data(), response.size()});
    if (!response.GuardIntact()) Fail("a response ran past the caller's buffer");
    if (a.outcome == pcsc::Outcome::kResponse) {
      if (a.length < 2 || a.length > c.room)
        Fail("a response without its status word or longer than the buffer");
      if (softwareReader && mangled() == mangledBefore) {
        CheckTruth(*softwareReader, type, c.apdu, response.data(), a.length);
      }
    }
  }
  return 0;
}
