// The software reader's side of the link, driven by the library's own link code on the
// simulated line: round trips, retries and every fault switch.
#include <gtest/gtest.h>

#include <vector>

#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/sim_line.h"
#include "src/link/link.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

using reader::Bytes;
using reader::CardType;
using reader::Reader;
namespace code = reader::code;

// Collects what the reader sends when a test drives it byte by byte.
struct Collector final : sim::LineOutput {
  // Kept in the order sent and never cleared, so a caller that wants only new bytes has to
  // remember where it began.
  std::vector<sim::TimedByte> bytes;
  void Send(std::uint8_t byte, std::uint64_t atUs) override { bytes.push_back({byte, atUs}); }
  Bytes Values() const {
    Bytes v;
    for (const auto& b : bytes) v.push_back(b.byte);
    return v;
  }
};

// Adds the checksum over the whole frame, length byte included. LinkSend and LinkTransact take
// frames without it, so this is for bytes fed to the reader directly and for comparing what it
// recorded.
Bytes Wire(Bytes frame) {
  frame.push_back(static_cast<std::uint8_t>(
      link::FrameChecksum(frame.data(), static_cast<std::uint16_t>(frame.size()))));
  return frame;
}

class ReaderLink : public ::testing::Test {
 protected:
  explicit ReaderLink(CardType type = CardType::kSle4442) : reader(type) {}
  // The reader is attached before the port is opened, so it is there for the first byte.
  void SetUp() override {
    line.SetFarEnd(&reader);
    handle = line.Open();
    ASSERT_NE(handle, serial::kInvalidHandle);
  }
  void TearDown() override { serial::Close(handle); }

  // Every call writes to the same buffer, which is not cleared in between, so Out must be read
  // before the next call.
  zelmar::Result Transact(const Bytes& frame) {
    return link::LinkTransact(handle, frame.data(), out);
  }
  zelmar::Result Send(const Bytes& frame) { return link::LinkSend(handle, frame.data()); }
  Bytes Out(std::size_t n) const { return Bytes(out, out + n); }

  // Declared before the line, which holds a pointer to it: members are destroyed in reverse, so
  // the line goes first.
  Reader reader;
  sim::SimLine line{"COM5"};
  serial::Handle handle = serial::kInvalidHandle;
  std::uint8_t out[256] = {};
};

// Four bytes from address 0x0010.
const Bytes kRead4{0x05, 'R', 0x10, 0x00, 0x04};

TEST_F(ReaderLink, ReadsAndWritesThroughTheLink) {
  auto& card = reader.CardAs<reader::Sle4442Card>();
  card.memory[0x10] = 0x12;
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(Out(4), (Bytes{0x12, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Transact({0x07, 'S', 0x01, 0x00, 0xFF, 0xFF, 0xFF}), 1);
  EXPECT_EQ(Transact({0x06, 'W', 0x10, 0x00, 0xAB, 0xCD}), 2);
  EXPECT_EQ(Out(2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(card.memory[0x11], 0xCD);
  // A full read: length byte 0 on the line, 256 bytes.
  EXPECT_EQ(Transact({0x05, 'R', 0x00, 0x00, 0x00}), 256);
  // One frame for each of the four calls; the recorded wire bytes include the checksum the link
  // added.
  ASSERT_EQ(reader.Frames().size(), 4u);
  EXPECT_EQ(reader.Frames()[0].wire, Wire(kRead4));
  EXPECT_EQ(reader.Stats().lostAcks, 0u);
  EXPECT_EQ(reader.Stats().strayBytes, 0u);
}

// The host answers the spoilt response with a NAK and the reader sends it again, so the caller
// sees a normal result while the counters show two responses for one command.
TEST_F(ReaderLink, OneSpoiltChecksumIsRepairedByTheNakRetry) {
  reader.faults.corruptChecksum.Next(1);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().naks, 1u);
  EXPECT_EQ(reader.Stats().responses, 2u);
}

TEST_F(ReaderLink, TwoSpoiltChecksumsEndTheCallAndTheReaderIsReadyForTheNext) {
  reader.faults.corruptChecksum.Next(2);
  EXPECT_EQ(Transact(kRead4), IC_ERR_READ);
  // The host's closing byte after its last NAK does not draw a third response.
  EXPECT_EQ(reader.Stats().responses, 2u);
  // The response that was never acknowledged is dropped when this call's request arrives. It
  // counts as abandoned and not as a lost ACK, because the host had refused it.
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().lostAcks, 0u);
  EXPECT_EQ(reader.Stats().abandoned, 1u);
}

// The first busy answer costs a pause of at least 300 ms of simulated time and a second request.
// With two in a row the host gives up and returns the busy byte 0x82, negated. The fault has then
// fired 1 + 2 = 3 times.
TEST_F(ReaderLink, BusyAnswerPausesOnceAndTwiceEndsTheCall) {
  reader.faults.answerRequest.Next(1);
  const std::uint64_t start = sim::NowUs();
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_GE(sim::NowUs() - start, 300000u);
  EXPECT_EQ(reader.Stats().requests, 2u);
  reader.faults.answerRequest.Next(2);
  EXPECT_EQ(Transact(kRead4), -0x82);
  EXPECT_EQ(reader.faults.answerRequest.Fired(), 3);
}

// A single request is counted, so the host takes 0xAA as leave to send and does not ask again.
TEST_F(ReaderLink, ReadyByteAsGoAheadIsAnsweredAndTheFrameFollows) {
  reader.faults.requestAnswer = 0xAA;
  reader.faults.answerRequest.Next(1);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().requests, 1u);
}

// At 600 ms the go-ahead comes after the host has stopped waiting. It requests again, and the
// frame must still arrive just once, or a write would be carried out twice.
TEST_F(ReaderLink, LateGoAheadMakesTheHostStartOver) {
  reader.faults.Delay(reader::Step::kGoAhead, 600000, 1);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().requests, 2u);
  EXPECT_EQ(reader.Stats().frames, 1u);
}

// Both delays hit the same call: 0.9 s before the acceptance byte and 14 s before the ready byte
// are tolerated. An acceptance after 1.2 s is too late, so that limit lies between the two values
// tried. The call after the timeout must work without any reset.
TEST_F(ReaderLink, SlowCommandsWithinTheHostsLimitsStillSucceed) {
  reader.faults.Delay(reader::Step::kAcceptance, 900000, 1);
  reader.faults.Delay(reader::Step::kReady, 14000000, 1);
  EXPECT_EQ(Transact(kRead4), 4);
  reader.faults.Delay(reader::Step::kAcceptance, 1200000, 1);
  EXPECT_EQ(Transact(kRead4), IC_ERR_TIMEOUT);
  EXPECT_EQ(Transact(kRead4), 4);
}

TEST_F(ReaderLink, SilenceCostsTheHostARetryOrTheCall) {
  // The swallowed byte does not reach the request counter, so only the host's second attempt is
  // counted.
  reader.faults.silent.Next(1);  // the first request byte
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().requests, 1u);
  reader.faults.silent.Always();
  EXPECT_EQ(Transact(kRead4), IC_ERR_TIMEOUT);
  reader.faults.silent.Off();
  EXPECT_EQ(Transact(kRead4), 4);
}

// The three refusals have different causes: the fault switch, an opcode that does not exist, and a
// read without its count byte. Each comes back as its own negated status, and none keeps the next
// frame from being accepted.
TEST_F(ReaderLink, RefusedAndBadFramesComeBackAsTheirAcceptanceByte) {
  reader.faults.refuseFrame.Next(1);
  EXPECT_EQ(Transact(kRead4), -code::kRefused);
  EXPECT_EQ(Transact({0x02, 'Z'}), -code::kUnknownOpcode);
  EXPECT_EQ(Transact({0x04, 'R', 0x00, 0x00}), -code::kBadLength);
  EXPECT_EQ(reader.Stats().refused, 3u);
  EXPECT_EQ(Transact(kRead4), 4);
}

// A missing byte leaves the host waiting until the call times out, with no NAK. An extra one
// shifts the response so that the checksum fails, and the retry repairs it; the single NAK counted
// belongs to that case.
TEST_F(ReaderLink, DroppedByteTimesOutAndDuplicatedByteIsCaughtByTheChecksum) {
  reader.faults.dropByte.Next(1);
  EXPECT_EQ(Transact(kRead4), IC_ERR_TIMEOUT);
  EXPECT_EQ(Transact(kRead4), 4);
  reader.faults.duplicateByte.Next(1);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().naks, 1u);
}

TEST_F(ReaderLink, PacingTakesTheWireTimeOfEveryByte) {
  reader.faults.pace = true;
  const std::uint64_t start = sim::NowUs();
  EXPECT_EQ(Transact({0x05, 'R', 0x00, 0x00, 0x00}), 256);
  // 259 response bytes, the frame, and the handshake bytes, at 1/960 s each.
  EXPECT_GE(sim::NowUs() - start, 265u * 1042u);
}

// Power fails after three of the eight bytes. The reply still carries all eight positions, so the
// caller can see how far the write got, and the journal lists only the three that changed. The
// code has to be presented again before the next write.
TEST_F(ReaderLink, TornWriteStoresThePrefixAndEndsTheSession) {
  auto& card = reader.CardAs<reader::Sle4442Card>();
  ASSERT_EQ(Transact({0x07, 'S', 0x01, 0x00, 0xFF, 0xFF, 0xFF}), 1);
  reader.faults.tearAfter = 3;
  reader.faults.tearWrite.Next(1);
  EXPECT_EQ(Transact({0x0C, 'W', 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}), -code::kPowerLost);
  EXPECT_EQ(Out(8), (Bytes{1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(reader.Journal().back().changes.size(), 3u);
  EXPECT_FALSE(card.CodePresented());
  EXPECT_EQ(Transact({0x05, 'W', 0x48, 0x00, 9}), -code::kNeedCode);
}

// Choosing the wrong type is not refused at once; it shows at the first card command. An unknown
// type is refused directly. After the push-out the card has left the reader but is still held in
// Ejected.
TEST_F(ReaderLink, CardControlTypeSelectPowerDownAndPushOut) {
  EXPECT_EQ(Send({0x03, 'T', 0x02}), 0);  // the reader set to SLE4428, an SLE4442 inside
  EXPECT_EQ(Transact(kRead4), -code::kWrongType);
  EXPECT_EQ(Send({0x03, 'T', 0x42}), -code::kBadParameter);
  EXPECT_EQ(Send({0x03, 'T', 0x01}), 0);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(Send({0x03, 'T', 0xFF}), 0);
  EXPECT_EQ(reader.GetCard(), nullptr);
  ASSERT_NE(reader.Ejected(), nullptr);
  EXPECT_EQ(Transact(kRead4), -code::kNoCard);
  EXPECT_EQ(Send({0x04, 'Q', 0x00, 0x00}), -code::kNoCard);
}

// A busy answer is reported as 0, the same as an empty reader, and the next poll gives 1 again.
// Only the four IC_Status calls count as polls, not the push-out or the type selection.
TEST_F(ReaderLink, StatusPollTellsWhetherACardIsIn) {
  EXPECT_EQ(IC_Status(handle), 1);
  EXPECT_EQ(IC_Pushout(handle), 0);
  EXPECT_EQ(IC_Status(handle), 0);
  reader.InsertCard(reader::MakeCard(CardType::kSle4442));
  reader.faults.statusAnswer.Next(1);  // busy
  EXPECT_EQ(IC_Status(handle), 0);
  EXPECT_EQ(IC_Status(handle), 1);
  EXPECT_EQ(IC_InitType(handle, 0x42), -code::kBadParameter);
  EXPECT_EQ(reader.Stats().statusPolls, 4u);
}

// The first response holds the bytes at 5, 6 and 7, the second their flags, so the protected byte
// 6 gives {0, 1, 0}. LinkTransact takes one response only, which leaves the second for the reader
// to drop.
TEST_F(ReaderLink, TwoResponseCommandsSendEachWithItsOwnHandshake) {
  reader.InsertCard(reader::MakeCard(CardType::kSle4428));
  auto& card = reader.CardAs<reader::Sle4428Card>();
  card.memory[5] = 0x11;
  card.protection[6] = 1;
  ASSERT_EQ(Send({0x05, 'r', 0x05, 0x00, 0x03}), 0);
  EXPECT_EQ(link::LinkReceive(handle, out), 3);
  EXPECT_EQ(Out(3), (Bytes{0x11, 0xFF, 0xFF}));
  EXPECT_EQ(link::LinkReceive(handle, out), 3);
  EXPECT_EQ(Out(3), (Bytes{0, 1, 0}));
  // A host that takes only the first response: the second is dropped at the next request.
  EXPECT_EQ(Transact({0x05, 'r', 0x05, 0x00, 0x03}), 3);
  EXPECT_EQ(Transact(kRead4), 4);
  EXPECT_EQ(reader.Stats().abandoned, 1u);
}

// Driven byte by byte: the cases a real line makes and the library never does on purpose.
class ReaderBytes : public ::testing::Test {
 protected:
  // All bytes of one call arrive at the same moment, so a test decides by its calls what counts as
  // one piece. Only bytes sent during this call are returned.
  Bytes Feed(Bytes bytes, std::uint64_t atUs) {
    const std::size_t before = sent.bytes.size();
    reader.OnHostBytes(bytes.data(), bytes.size(), atUs, sent);
    Bytes fresh;
    for (std::size_t i = before; i < sent.bytes.size(); ++i) fresh.push_back(sent.bytes[i].byte);
    return fresh;
  }
  Reader reader{CardType::kSle4442};
  Collector sent;
};

// Shows the whole exchange: 0x55 asks, 0x00 lets the host send, the frame draws 0x00 for accepted
// and 0xAA for ready, and the host's 0x00 fetches the response. Four data bytes make seven on the
// wire, three of them framing.
TEST_F(ReaderBytes, RequestInsteadOfAckMeansTheAckWasLost) {
  EXPECT_EQ(Feed({0x55}, 0), Bytes{0x00});
  EXPECT_EQ(Feed(Wire(kRead4), 10000), (Bytes{0x00, 0xAA}));
  const Bytes response = Feed({0x00}, 20000);
  ASSERT_EQ(response.size(), 7u);
  // No ACK: the host's next call begins.
  EXPECT_EQ(Feed({0x55}, 30000), Bytes{0x00});
  EXPECT_EQ(reader.Stats().lostAcks, 1u);
  EXPECT_EQ(Feed(Wire(kRead4), 40000), (Bytes{0x00, 0xAA}));
  EXPECT_EQ(reader.Stats().frames, 2u);
}

TEST_F(ReaderBytes, StatusPollIsAnsweredOutsideFrames) {
  EXPECT_EQ(Feed({0x99}, 0), Bytes{code::kPollCardPresent});
  // Also while a response waits for its ACK.
  Feed({0x55}, 1000);
  Feed(Wire(kRead4), 2000);
  Feed({0x00}, 10000);
  // The poll is answered without disturbing the response still waiting for its ACK.
  EXPECT_EQ(Feed({0x99}, 20000), Bytes{code::kPollCardPresent});
  reader.RemoveCard();
  EXPECT_EQ(Feed({0x99}, 30000), Bytes{code::kPollNoCard});
  // The fault wins over the real state: the reader is empty by now, yet the answer is busy.
  reader.faults.statusAnswer.Next(1);
  EXPECT_EQ(Feed({0x99}, 40000), Bytes{code::kPollBusy});
}

// 0x55 is both the request byte and a possible length, 85. What tells them apart is that it comes
// alone, 600 ms after the go-ahead, or together with the rest of its frame. The count of two
// requests shows the length byte was not taken for a third.
TEST_F(ReaderBytes, ALoneRequestByteWhileAFrameIsDueStartsOver) {
  EXPECT_EQ(Feed({0x55}, 0), Bytes{0x00});
  EXPECT_EQ(Feed({0x55}, 600000), Bytes{0x00});  // the host missed the go-ahead
  // A frame whose length byte happens to be 0x55 arrives in one piece and is a frame.
  Bytes big{0x55, 'W', 0x00, 0x00};
  big.resize(0x55, 0x00);
  EXPECT_EQ(Feed(Wire(big), 610000).front(), code::kAccepted);
  EXPECT_EQ(reader.Stats().requests, 2u);
}

TEST_F(ReaderBytes, BadChecksumIsRefused) {
  Feed({0x55}, 0);
  Bytes wire = Wire(kRead4);
  // One flipped bit in the checksum, with the frame itself intact. The reader answers with the
  // status alone, without the ready byte, and then waits for a new request.
  wire.back() ^= 0x40;
  EXPECT_EQ(Feed(wire, 1000), Bytes{code::kBadChecksum});
  EXPECT_EQ(reader.Frames().back().acceptance, code::kBadChecksum);
  EXPECT_EQ(Feed({0x55}, 2000), Bytes{0x00});
}

// The checksum is masked along with the three code bytes, since it is computed from them and would
// give away part of the code. The mask has eight entries for the seven frame bytes and the
// checksum.
TEST_F(ReaderBytes, TraceMasksPresentedCodes) {
  std::vector<reader::TraceEvent> events;
  reader.onTrace = [&](const reader::TraceEvent& e) { events.push_back(e); };
  Feed({0x55}, 0);
  Feed(Wire({0x07, 'S', 0x01, 0x00, 0x12, 0x34, 0x56}), 1000);
  // The handshake bytes are traced one at a time, so the first event with more than one byte is
  // the frame.
  const auto frame =
      std::find_if(events.begin(), events.end(), [](const auto& e) { return e.bytes.size() > 1; });
  ASSERT_NE(frame, events.end());
  EXPECT_EQ(frame->secret, (std::vector<bool>{false, false, false, false, true, true, true, true}));
  EXPECT_EQ(frame->text.find("12"), std::string::npos) << frame->text;
  // The event keeps the real bytes and only its text is masked; passing true prints the code in
  // full.
  EXPECT_NE(reader::DescribeFrame(frame->bytes, frame->secret, true).find("12 34 56"),
            std::string::npos);
}

}  // namespace
}  // namespace zelmar
