// The software reader: the far end of the serial line. It implements the line protocol of
// docs/protocol.md byte by byte on its own (see reader_codes.h: it shares no code with the
// library, so that it can judge it), carries out the commands on a card model, and can
// misbehave on demand. It is driven by host bytes with their times and answers with bytes at later
// times, so the same object serves the simulated line (virtual time) and the
// pseudo-terminal server (real time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/card.h"
#include "reader/reader_codes.h"
#include "sim/far_end.h"

namespace zelmar::reader {

// A fault that fires a given number of times (or always) and counts how often it fired.
class FaultSwitch {
 public:
  static constexpr int kAlways = -1;
  // Fires the next `times` times it is asked, after letting `passing` chances go by.
  void Next(int times = 1, int passing = 0) {
    remaining_ = times;
    passing_ = passing;
  }
  void Always() { remaining_ = kAlways; }
  void Off() { remaining_ = 0; }
  bool Armed() const { return remaining_ != 0; }
  int Fired() const { return fired_; }
  // Fires if armed: counts it and uses up one time.
  bool Take() {
    if (remaining_ == 0) return false;
    if (passing_ > 0) {
      --passing_;
      return false;
    }
    if (remaining_ > 0) --remaining_;
    ++fired_;
    return true;
  }

 private:
  int remaining_ = 0;
  int passing_ = 0;
  int fired_ = 0;
};

// The steps of an exchange at which the reader sends something.
enum class Step : std::uint8_t { kGoAhead, kAcceptance, kReady, kResponse, kStatusAnswer };
inline constexpr std::size_t kStepCount = 5;

struct Faults {
  FaultSwitch corruptChecksum;  // next responses go out with a wrong checksum
  FaultSwitch answerRequest;    // the request byte gets `requestAnswer` instead of 0x00
  std::uint8_t requestAnswer = 0x82;
  struct Delay {
    FaultSwitch when;
    std::uint64_t us = 0;
  };
  std::array<Delay, kStepCount> delay;  // by Step
  FaultSwitch silent;                   // host bytes ignored, nothing sent
  FaultSwitch refuseFrame;              // acceptance byte `refuseWith` for a good frame
  std::uint8_t refuseWith = code::kRefused;
  FaultSwitch dropByte;          // a byte of the next response frames is not sent
  FaultSwitch duplicateByte;     // ... or sent twice
  FaultSwitch shortReply;        // the next responses of 2 bytes or more carry only
                                 // half their data, with a checksum that fits
  std::size_t bytePosition = 2;  // which byte of the response frame (0: status)
  FaultSwitch tearWrite;         // the next writes stop after `tearAfter` bytes
  std::size_t tearAfter = 0;
  FaultSwitch statusAnswer;  // the status poll gets `statusByte`
  std::uint8_t statusByte = code::kPollBusy;
  bool pace = false;  // every byte takes its wire time, 1/960 s at 9600 8N1

  void Delay(Step step, std::uint64_t us, int times = FaultSwitch::kAlways) {
    auto& d = delay[static_cast<std::size_t>(step)];
    d.us = us;
    d.when.Next(times);
  }
};

// How long the reader takes, in microseconds of the line's clock.
struct Timing {
  std::uint64_t turnaroundUs = 1000;  // from a host byte to the answer it calls for
  std::uint64_t executeUs = 2000;     // from the acceptance to the ready byte of a command
  std::uint64_t byteUs = 1042;        // wire time of one byte when pacing (10 bits at 9600)
};

// A frame as it came off the line.
struct FrameRecord {
  std::uint64_t atUs = 0;
  Bytes wire;  // L bytes and the checksum byte
  std::uint8_t acceptance = 0;
};

// One command the reader dealt with, and what it did to the card.
struct JournalEntry {
  std::uint64_t atUs = 0;
  Bytes frame;  // L bytes, without the checksum
  std::uint8_t acceptance = 0;
  std::vector<std::uint8_t> statuses;  // one per response
  std::vector<Change> changes;
  std::string note;
};

struct Counters {
  std::size_t requests = 0;   // request bytes answered
  std::size_t frames = 0;     // complete frames received
  std::size_t refused = 0;    // frames with a non-zero acceptance byte
  std::size_t responses = 0;  // response frames sent, resends included
  std::size_t naks = 0;
  std::size_t lostAcks = 0;   // a request byte came where the ACK was due
  std::size_t abandoned = 0;  // responses the host never asked for or never took
  std::size_t statusPolls = 0;
  std::size_t strayBytes = 0;  // bytes that fitted no state
  std::uint64_t bytesFromHost = 0;
  std::uint64_t bytesToHost = 0;
};

// What the reader saw and did, for a trace.
struct TraceEvent {
  enum class Kind : std::uint8_t { kHost, kReader, kNote } kind = Kind::kNote;
  std::uint64_t atUs = 0;
  Bytes bytes;
  std::vector<bool> secret;  // per byte: part of a code (masked unless asked for)
  std::string text;          // decoded frame or note
};

class Reader final : public sim::FarEnd {
 public:
  // A reader with this card inserted, powered and already set to its type.
  explicit Reader(std::unique_ptr<Card> card = nullptr);
  explicit Reader(CardType type, const CardOptions& options = {});

  Card* GetCard() { return card_.get(); }
  template <class T>
  T& CardAs() {
    return dynamic_cast<T&>(*card_);
  }
  // Puts a card in (the reader keeps the type it is set to unless `select`).
  void InsertCard(std::unique_ptr<Card> card, bool select = true);
  std::unique_ptr<Card> RemoveCard();
  // The card that 'T' 0xFF pushed out, if any.
  Card* Ejected() { return ejected_.get(); }
  std::unique_ptr<Card> TakeEjected() { return std::move(ejected_); }
  std::optional<std::uint8_t> SelectedType() const { return selected_; }
  void SelectType(std::optional<std::uint8_t> type) { selected_ = type; }

  Faults faults;
  Timing timing;

  // The frames and journal entries of the last kKeptRecords commands at least (at most twice
  // as many are held), so a reader left serving for days holds a bounded record; tests clear
  // them before what they look at.
  static constexpr std::size_t kKeptRecords = 1024;
  const std::vector<FrameRecord>& Frames() const { return frames_; }
  const std::vector<JournalEntry>& Journal() const { return journal_; }
  const Counters& Stats() const { return stats_; }
  void ClearRecords();

  // Called for every byte each way and every decoded frame (the program's --trace).
  std::function<void(const TraceEvent&)> onTrace;

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   sim::LineOutput& out) override;

 private:
  enum class State : std::uint8_t {
    kIdle,
    kAwaitGoAheadAnswer,
    kInFrame,
    kAwaitReadyAnswer,
    kAwaitAck,
    kAwaitClose
  };

  void HandleByte(std::uint8_t b, std::uint64_t at, bool lastInChunk, sim::LineOutput& out);
  void OnRequest(std::uint64_t at, sim::LineOutput& out);
  void OnStatusPoll(std::uint64_t at, sim::LineOutput& out);
  void OnFrame(std::uint64_t at, sim::LineOutput& out);
  static std::uint8_t Validate(const Bytes& frame);
  std::uint8_t Control(const Frame& f, JournalEntry& entry);
  std::vector<Reply> Execute(const Frame& f, JournalEntry& entry);
  void SendReady(std::uint64_t at, sim::LineOutput& out);
  void SendResponse(std::uint64_t at, sim::LineOutput& out);
  void AbandonResponses();
  // The host has the front response: forget it (and its masked code bytes).
  void DropDeliveredResponse();
  // Sends one byte no earlier than `at`, after the bytes before it; returns its time.
  std::uint64_t Emit(std::uint8_t byte, std::uint64_t at, sim::LineOutput& out);
  std::uint64_t StepDelay(Step step);
  void Trace(TraceEvent::Kind kind, std::uint64_t at, Bytes bytes, std::vector<bool> secret,
             std::string text);
  void Note(std::uint64_t at, std::string text) {
    Trace(TraceEvent::Kind::kNote, at, {}, {}, std::move(text));
  }
  std::vector<bool> FrameSecrets(const Bytes& wire) const;

  std::unique_ptr<Card> card_;
  std::unique_ptr<Card> ejected_;
  std::optional<std::uint8_t> selected_;

  State state_ = State::kIdle;
  Bytes frame_;  // the frame being received
  std::uint64_t lastFrameByteUs_ = 0;
  std::deque<Reply> pending_;      // responses still to deliver; the front is the current one
  std::vector<bool> replySecret_;  // per data byte of the current response
  std::deque<std::vector<bool>> pendingSecrets_;
  std::uint64_t readySentUs_ = 0;
  int naksOfResponse_ = 0;       // NAKs the current response has drawn
  std::uint64_t lastOutUs_ = 0;  // time of the last byte sent
  bool sentAny_ = false;
  std::uint64_t lastInUs_ = 0;  // time of the last host byte, when pacing

  std::vector<FrameRecord> frames_;
  std::vector<JournalEntry> journal_;
  Counters stats_;
};

// The frame in words: "W 0x0010 n=4 [01 02 03 04]"; code bytes as ** unless `showCodes`.
std::string DescribeFrame(const Bytes& wire, const std::vector<bool>& secret, bool showCodes);

}  // namespace zelmar::reader
