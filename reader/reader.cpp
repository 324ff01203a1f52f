// The reader's end of the exchange; the comments cite the steps of docs/protocol.md.
#include "reader/reader.h"

#include <algorithm>
#include <cstdio>

namespace zelmar::reader {
namespace {

using line::kAck;
using line::kGoAhead;
using line::kNak;
using line::kReady;
using line::kRequest;
using line::kStatusPoll;

// The host writes a frame in one call: a pause this long inside one means it gave up on it.
constexpr std::uint64_t kFrameGapUs = 100000;

// Keeps the low eight bits of the total, so 0xFF + 0x03 gives 0x02.
std::uint8_t Sum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

std::string Hex(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

std::string HexRun(const Bytes& bytes, std::size_t from, std::size_t to,
                   const std::vector<bool>& secret, bool showCodes) {
  std::string s;
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    if (!s.empty()) s += ' ';
    const bool masked = !showCodes && i < secret.size() && secret[i];
    s += masked ? "**" : Hex(bytes[i]);
  }
  return s;
}

}  // namespace

Reader::Reader(std::unique_ptr<Card> card) { InsertCard(std::move(card)); }

Reader::Reader(CardType type, const CardOptions& options) : Reader(MakeCard(type, options)) {}

// Any card pushed out earlier is destroyed here, so a pointer from Ejected() must not be kept
// across this call. A null card empties the reader and leaves the selected type alone.
void Reader::InsertCard(std::unique_ptr<Card> card, bool select) {
  card_ = std::move(card);
  ejected_.reset();
  if (card_) {
    card_->PowerUp();
    if (select) selected_ = static_cast<std::uint8_t>(card_->Type());
  }
}

// The move leaves card_ null, which is what later commands and status polls test for. The selected
// type stays as it was.
std::unique_ptr<Card> Reader::RemoveCard() {
  ejected_.reset();
  return std::move(card_);
}

namespace {

// Appends a record, first dropping the oldest half once twice the kept number is there.
template <typename Record>
void Keep(std::vector<Record>& records, Record record) {
  if (records.size() >= 2 * Reader::kKeptRecords) {
    records.erase(records.begin(),
                  records.begin() + static_cast<std::ptrdiff_t>(Reader::kKeptRecords));
  }
  records.push_back(std::move(record));
}

}  // namespace

// Clears the records only: the exchange in progress, the fault switches and the line times carry
// on.
void Reader::ClearRecords() {
  frames_.clear();
  journal_.clear();
  stats_ = {};
}

void Reader::Trace(TraceEvent::Kind kind, std::uint64_t at, Bytes bytes, std::vector<bool> secret,
                   std::string text) {
  if (!onTrace) return;
  TraceEvent e;
  e.kind = kind;
  e.atUs = at;
  e.bytes = std::move(bytes);
  e.secret = std::move(secret);
  e.text = std::move(text);
  onTrace(e);
}

// Taking the switch uses up one firing, so call this once for each byte or response that the step
// sends.
std::uint64_t Reader::StepDelay(Step step) {
  auto& d = faults.delay[static_cast<std::size_t>(step)];
  return d.when.Take() ? d.us : 0;
}

std::uint64_t Reader::Emit(std::uint8_t byte, std::uint64_t at, sim::LineOutput& out) {
  std::uint64_t t = at;
  if (faults.pace) t += timing.byteUs;
  // Bytes leave in order even when a step asks for an earlier time. Paced at 1042 us, a byte asked
  // for at 5000 after one sent at 5500 goes out at 6542, the later of 6042 and 6542.
  if (sentAny_) t = std::max(t, lastOutUs_ + (faults.pace ? timing.byteUs : 0));
  out.Send(byte, t);
  ++stats_.bytesToHost;
  lastOutUs_ = t;
  sentAny_ = true;
  return t;
}

void Reader::OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                         sim::LineOutput& out) {
  stats_.bytesFromHost += count;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t t = atUs;
    // Paced, a byte is in when its last bit is: a byte time after it was sent, or after the
    // byte before it was in.
    if (faults.pace) t = std::max(t, lastInUs_) + timing.byteUs;
    lastInUs_ = t;
    // Taken per byte, not per call: a switch set to fire three times swallows three bytes. They
    // still count in bytesFromHost and still take up line time.
    if (faults.silent.Take()) {
      Trace(TraceEvent::Kind::kHost, t, {data[i]}, {}, "ignored (silent)");
      continue;
    }
    HandleByte(data[i], t, i + 1 == count, out);
  }
}

void Reader::HandleByte(std::uint8_t b, std::uint64_t at, bool lastInChunk, sim::LineOutput& out) {
  const auto host = [&](const char* text) { Trace(TraceEvent::Kind::kHost, at, {b}, {}, text); };
  switch (state_) {
    case State::kIdle:  // L4 and P2: a request or a status poll
      if (b == kRequest) {
        host("request");
        OnRequest(at, out);
      } else if (b == kStatusPoll) {
        host("status poll");
        OnStatusPoll(at, out);
      } else {
        ++stats_.strayBytes;
        host("stray byte");
      }
      return;

    case State::kAwaitGoAheadAnswer:  // L5a
      if (b == kGoAhead) {
        host("answer to 0xAA");
        state_ = State::kInFrame;
        frame_.clear();
        return;
      }
      state_ = State::kIdle;
      HandleByte(b, at, lastInChunk, out);
      return;

    case State::kInFrame:  // L6
      if (!frame_.empty() && at - lastFrameByteUs_ > kFrameGapUs) {
        Note(at, "partial frame dropped: " + std::to_string(frame_.size()) + " bytes");
        frame_.clear();
        state_ = State::kIdle;
        HandleByte(b, at, lastInChunk, out);
        return;
      }
      // No frame has length 0: this is the host answering a ready byte left over from an
      // exchange it gave up, which it took for a go-ahead.
      if (frame_.empty() && b == 0x00) {
        host("answer to a stale ready byte");
        return;
      }
      // A request or poll byte on its own is the host starting over, not a frame's length.
      if (frame_.empty() && (b == kRequest || b == kStatusPoll) && lastInChunk) {
        state_ = State::kIdle;
        HandleByte(b, at, lastInChunk, out);
        return;
      }
      frame_.push_back(b);
      lastFrameByteUs_ = at;
      if (frame_.size() == static_cast<std::size_t>(frame_[0]) + 1) OnFrame(at, out);
      return;

    case State::kAwaitReadyAnswer:  // L9
      if (b == kGoAhead) {
        if (at < readySentUs_) {
          // Sent before our ready byte could have arrived: the host closing an exchange it
          // gave up on after its last NAK.
          host("closing byte");
          AbandonResponses();
          state_ = State::kIdle;
        } else {
          host("answer to ready");
          SendResponse(at, out);
        }
        return;
      }
      if (b == kRequest || b == kStatusPoll) {
        AbandonResponses();
        state_ = State::kIdle;
        HandleByte(b, at, lastInChunk, out);
        return;
      }
      ++stats_.strayBytes;
      host("stray byte");
      return;

    case State::kAwaitAck:  // L12 and L13
      if (b == kAck) {
        host("ACK");
        DropDeliveredResponse();
        naksOfResponse_ = 0;
        if (pending_.empty()) {
          state_ = State::kIdle;
        } else {
          SendReady(at + timing.turnaroundUs, out);
        }
        return;
      }
      if (b == kNak) {
        host("NAK");
        ++stats_.naks;
        // The host asks for a response once more at most; after its second NAK it closes.
        if (++naksOfResponse_ >= 2) {
          state_ = State::kAwaitClose;
        } else {
          SendReady(at + timing.turnaroundUs, out);
        }
        return;
      }
      if (b == kRequest || b == kStatusPoll) {
        // The ACK was lost on the way: the host has the response and has moved on.
        ++stats_.lostAcks;
        Note(at, "ACK lost: response taken as delivered");
        DropDeliveredResponse();
        AbandonResponses();
        state_ = State::kIdle;
        HandleByte(b, at, lastInChunk, out);
        return;
      }
      ++stats_.strayBytes;
      host("stray byte");
      return;

    case State::kAwaitClose:  // L13: the closing 0x00 after the last NAK
      AbandonResponses();
      state_ = State::kIdle;
      if (b == kAck) {
        host("closing byte");
      } else {
        HandleByte(b, at, lastInChunk, out);
      }
      return;
  }
}

// L5: the answer to a request byte.
void Reader::OnRequest(std::uint64_t at, sim::LineOutput& out) {
  ++stats_.requests;
  std::uint8_t answer = kGoAhead;
  if (faults.answerRequest.Take()) answer = faults.requestAnswer;
  const std::uint64_t t = Emit(answer, at + timing.turnaroundUs + StepDelay(Step::kGoAhead), out);
  Trace(TraceEvent::Kind::kReader, t, {answer}, {},
        answer == kGoAhead ? "go-ahead"
        : answer == kReady ? "go-ahead 0xAA"
                           : "answer to request");
  frame_.clear();
  if (answer == kGoAhead) {
    state_ = State::kInFrame;
  } else if (answer == kReady) {
    state_ = State::kAwaitGoAheadAnswer;
  } else {
    state_ = State::kIdle;
  }
}

// P3: the answer to a status poll.
void Reader::OnStatusPoll(std::uint64_t at, sim::LineOutput& out) {
  ++stats_.statusPolls;
  std::uint8_t answer = card_ ? code::kPollCardPresent : code::kPollNoCard;
  if (faults.statusAnswer.Take()) answer = faults.statusByte;
  const std::uint64_t t =
      Emit(answer, at + timing.turnaroundUs + StepDelay(Step::kStatusAnswer), out);
  Trace(TraceEvent::Kind::kReader, t, {answer}, {},
        answer == code::kPollCardPresent ? "status: card present"
        : answer == code::kPollNoCard    ? "status: no card"
                                         : "status answer");
  state_ = State::kIdle;
}

std::uint8_t Reader::Validate(const Bytes& frame) {
  const std::size_t length = frame[0];
  if (length < 2) return code::kBadLength;
  if (Sum(frame.data(), length) != frame[length]) return code::kBadChecksum;
  const std::size_t n = length - 2;
  switch (frame[1]) {
    case op::kRead:
    case op::kReadProtection:
    case op::kBlowFuse: return n == 3 ? code::kAccepted : code::kBadLength;
    case op::kWrite:
    case op::kWriteProtection:
    case op::kWriteWithProtection:
    case op::kPresentCode:
    case op::kChangeCode: return n >= 3 ? code::kAccepted : code::kBadLength;
    case op::kCardControl: return n == 1 ? code::kAccepted : code::kBadLength;
    case op::kReadCounter: return n == 0 || n == 2 ? code::kAccepted : code::kBadLength;
    case op::kSelectPage: return n == 2 ? code::kAccepted : code::kBadLength;
    default: return code::kUnknownOpcode;
  }
}

std::vector<bool> Reader::FrameSecrets(const Bytes& wire) const {
  std::vector<bool> secret(wire.size(), false);
  if (wire.size() < 5) return secret;
  const std::uint8_t opcode = wire[1];
  const std::size_t end = wire.size() - 1;  // the checksum
  if (opcode == op::kPresentCode || opcode == op::kChangeCode) {
    for (std::size_t i = 4; i < end; ++i) secret[i] = true;
  } else if ((opcode == op::kWrite || opcode == op::kWriteWithProtection) && card_) {
    const std::size_t address = static_cast<std::size_t>(wire[2] | (wire[3] << 8));
    for (std::size_t i = 4; i < end; ++i) secret[i] = card_->IsSecretAddress(address + i - 4);
  }
  // The checksum would tell the sum of the code bytes.
  if (std::find(secret.begin(), secret.end(), true) != secret.end()) secret[end] = true;
  return secret;
}

// L7: a whole frame is in; the acceptance byte, then the command.
void Reader::OnFrame(std::uint64_t at, sim::LineOutput& out) {
  ++stats_.frames;
  const Bytes wire = frame_;
  frame_.clear();
  JournalEntry entry;
  entry.atUs = at;
  entry.frame.assign(wire.begin(), wire.end() - 1);

  std::uint8_t acceptance = Validate(wire);
  if (acceptance == code::kAccepted && faults.refuseFrame.Take()) acceptance = faults.refuseWith;
  const std::vector<bool> secret = FrameSecrets(wire);
  Trace(TraceEvent::Kind::kHost, at, wire, secret, DescribeFrame(wire, secret, false));

  Frame f;
  if (wire.size() >= 3) {
    f.opcode = wire[1];
    f.fields = wire.data() + 2;
    f.count = wire.size() - 3;
  }
  const bool respond = acceptance == code::kAccepted && op::HasResponse(f.opcode);
  if (acceptance == code::kAccepted && !respond) acceptance = Control(f, entry);
  entry.acceptance = acceptance;
  Keep(frames_, FrameRecord{at, wire, acceptance});

  const std::uint64_t acceptedAt =
      Emit(acceptance, at + timing.turnaroundUs + StepDelay(Step::kAcceptance), out);
  Trace(TraceEvent::Kind::kReader, acceptedAt, {acceptance}, {},
        acceptance == 0 ? "accepted" : std::string("refused: ") + code::Name(acceptance));
  if (acceptance != code::kAccepted) ++stats_.refused;
  if (!respond || acceptance != code::kAccepted) {
    Keep(journal_, std::move(entry));
    state_ = State::kIdle;
    return;
  }

  std::vector<Reply> replies = Execute(f, entry);
  naksOfResponse_ = 0;
  pending_.clear();
  pendingSecrets_.clear();
  for (std::size_t r = 0; r < replies.size(); ++r) {
    Reply& reply = replies[r];
    if (reply.data.empty()) reply.data.push_back(0);
    if (reply.data.size() > 256) reply.data.resize(256);
    entry.statuses.push_back(reply.status);
    std::vector<bool> mask(reply.data.size(), false);
    const bool codeReply = f.opcode == op::kChangeCode || (f.opcode == op::kReadCounter);
    if (codeReply) {
      for (std::size_t i = f.opcode == op::kReadCounter ? 1 : 0; i < mask.size(); ++i)
        mask[i] = true;
    } else if (card_ && f.count >= 2 && f.opcode != op::kPresentCode) {
      // Replies that carry memory: the read data, the bytes as stored.
      const bool flags = (f.opcode == op::kReadProtection && r == 1) ||
                         (f.opcode == op::kWriteWithProtection && r == 0) ||
                         (f.opcode == op::kReadProtection && replies.size() == 1) ||
                         f.opcode == op::kWriteProtection;
      if (!flags) {
        for (std::size_t i = 0; i < mask.size(); ++i)
          mask[i] = card_->IsSecretAddress(f.Address() + i);
      }
    }
    pending_.push_back(std::move(reply));
    pendingSecrets_.push_back(std::move(mask));
  }
  Keep(journal_, std::move(entry));
  SendReady(acceptedAt + timing.executeUs, out);
}

std::uint8_t Reader::Control(const Frame& f, JournalEntry& entry) {
  if (f.opcode == op::kCardControl) {
    const std::uint8_t p = f.fields[0];
    if (p == 0x7F) {
      if (card_) card_->PowerDown();
      entry.note = "power down";
      return code::kOk;
    }
    if (p == 0xFF) {
      if (card_) ejected_ = std::move(card_);
      entry.note = "card pushed out";
      return code::kOk;
    }
    if (!IsKnownCardType(p)) return code::kBadParameter;
    selected_ = p;
    entry.note = std::string("type ") + CardTypeName(static_cast<CardType>(p));
    if (card_ && static_cast<std::uint8_t>(card_->Type()) == p) card_->PowerUp();
    return code::kOk;
  }
  if (!card_) return code::kNoCard;
  if (selected_ != static_cast<std::uint8_t>(card_->Type())) return code::kWrongType;
  if (!card_->Powered()) card_->PowerUp();
  card_->BeginCommand(std::nullopt);
  const std::uint8_t result = f.opcode == op::kBlowFuse ? card_->Fuse(f.Address(), f.fields[2])
                                                        : card_->SelectPage(f.Address());
  entry.changes = card_->TakeChanges();
  entry.note = card_->note;
  return result;
}

std::vector<Reply> Reader::Execute(const Frame& f, JournalEntry& entry) {
  if (!card_) return {{code::kNoCard, {0}}};
  if (selected_ != static_cast<std::uint8_t>(card_->Type())) return {{code::kWrongType, {0}}};
  if (!card_->Powered()) card_->PowerUp();
  std::optional<std::size_t> tear;
  if (op::IsWrite(f.opcode) && faults.tearWrite.Take()) tear = faults.tearAfter;
  card_->BeginCommand(tear);
  std::vector<Reply> replies = card_->Execute(f);
  entry.changes = card_->TakeChanges();
  entry.note = card_->note;
  if (card_->Torn()) {
    // The card lost its power in the middle: what it stored stays, the session ends.
    Reply last = replies.back();
    last.status = code::kPowerLost;
    replies = {last};
    card_->PowerDown();
    entry.note = "power lost after " + std::to_string(*tear) + " bytes";
  }
  return replies;
}

// L8: the ready byte before each response.
void Reader::SendReady(std::uint64_t at, sim::LineOutput& out) {
  readySentUs_ = Emit(kReady, at + StepDelay(Step::kReady), out);
  Trace(TraceEvent::Kind::kReader, readySentUs_, {kReady}, {}, "ready");
  state_ = State::kAwaitReadyAnswer;
}

// L10: the response frame.
void Reader::SendResponse(std::uint64_t at, sim::LineOutput& out) {
  Reply& reply = pending_.front();
  // A reply never has 0 data bytes, so a 1-byte reply cannot be made shorter. The cut
  // reply stays the pending one: a resend after a NAK is just as short.
  const bool cut = reply.data.size() >= 2 && faults.shortReply.Take();
  if (cut) {
    reply.data.resize(reply.data.size() / 2);
    if (!pendingSecrets_.empty()) pendingSecrets_.front().resize(reply.data.size());
  }
  Bytes wire{reply.status, static_cast<std::uint8_t>(reply.data.size() & 0xFF)};
  wire.insert(wire.end(), reply.data.begin(), reply.data.end());
  wire.push_back(Sum(wire.data(), wire.size()));
  std::string text = "response: ";
  text += code::Name(reply.status);
  text += ", " + std::to_string(reply.data.size()) + " bytes";
  if (cut) text += ", cut short";
  if (faults.corruptChecksum.Take()) {
    wire.back() = static_cast<std::uint8_t>(wire.back() + 1);
    text += ", checksum spoilt";
  }
  std::vector<bool> secret(wire.size(), false);
  if (!pendingSecrets_.empty()) {
    const auto& mask = pendingSecrets_.front();
    for (std::size_t i = 0; i < mask.size(); ++i) secret[i + 2] = mask[i];
    if (std::find(mask.begin(), mask.end(), true) != mask.end()) secret.back() = true;
  }
  const std::size_t position = std::min(faults.bytePosition, wire.size() - 1);
  const bool drop = faults.dropByte.Take();
  const bool duplicate = !drop && faults.duplicateByte.Take();
  if (drop) text += ", byte " + std::to_string(position) + " dropped";
  if (duplicate) text += ", byte " + std::to_string(position) + " sent twice";

  std::uint64_t t = at + timing.turnaroundUs + StepDelay(Step::kResponse);
  std::optional<std::uint64_t> first;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (drop && i == position) continue;
    const int times = duplicate && i == position ? 2 : 1;
    for (int k = 0; k < times; ++k) {
      t = Emit(wire[i], t, out);
      if (!first) first = t;
    }
  }
  ++stats_.responses;
  Trace(TraceEvent::Kind::kReader, first.value_or(t), wire, secret, text);
  state_ = State::kAwaitAck;
}

// Called in kAwaitAck, where the response just sent is still at the front, so the queue is not
// empty.
void Reader::DropDeliveredResponse() {
  pending_.pop_front();
  if (!pendingSecrets_.empty()) pendingSecrets_.pop_front();
}

void Reader::AbandonResponses() {
  if (!pending_.empty()) {
    stats_.abandoned += pending_.size();
    pending_.clear();
  }
  pendingSecrets_.clear();
}

std::string DescribeFrame(const Bytes& wire, const std::vector<bool>& secret, bool showCodes) {
  if (wire.size() < 3) return "frame too short";
  const std::size_t length = wire[0];
  const std::uint8_t opcode = wire[1];
  std::string s = "frame '";
  s += static_cast<char>(opcode >= 0x20 && opcode < 0x7F ? opcode : '?');
  s += "'";
  const auto address = [&] {
    char text[16];
    std::snprintf(text, sizeof text, " @0x%04X", wire[2] | (wire[3] << 8));
    return std::string(text);
  };
  const std::size_t end = wire.size() - 1;
  const std::size_t n = length >= 2 ? length - 2 : 0;
  switch (opcode) {
    case op::kRead:
    case op::kReadProtection:
      if (n == 3) s += address() + " count " + std::to_string(wire[4] == 0 ? 256 : wire[4]);
      break;
    case op::kWrite:
    case op::kWriteProtection:
    case op::kWriteWithProtection:
    case op::kPresentCode:
    case op::kChangeCode:
      if (n >= 2) s += address() + " [" + HexRun(wire, 4, end, secret, showCodes) + "]";
      break;
    case op::kCardControl:
      if (n == 1) {
        s += wire[2] == 0x7F   ? " power down"
             : wire[2] == 0xFF ? " push out"
                               : " type " + std::to_string(wire[2]);
      }
      break;
    case op::kReadCounter:
      if (n == 2) s += address();
      break;
    case op::kBlowFuse:
      if (n == 3) s += address() + " byte " + std::to_string(wire[4]);
      break;
    case op::kSelectPage:
      if (n == 2) s += " page " + std::to_string(wire[2] | (wire[3] << 8));
      break;
    default: break;
  }
  if (length >= 2 && length < wire.size() && Sum(wire.data(), length) != wire[length]) {
    s += " (bad checksum)";
  }
  return s;
}

}  // namespace zelmar::reader
