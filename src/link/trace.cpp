// The trace follows the exchange from the host's side: it knows what each byte the link
// writes is for, and so what the reader's next bytes answer. Its lines read like those of
// the software reader's --trace, so the two sides of one exchange can be laid side by side.
#include "src/link/trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "src/link/commands.h"
#include "src/link/link.h"
#include "src/serial/trace_file.h"

namespace zelmar::link {
namespace {

const std::chrono::steady_clock::time_point gLoaded = std::chrono::steady_clock::now();

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - gLoaded)
                                        .count());
}

// Where every port's trace goes: one file for the process, lines written whole.
class Sink {
 public:
  // The process's sink, opened at the first traced port. A trace file that cannot be had is
  // said once on standard error (the user asked for a trace), and the ports go on untraced.
  static Sink* Open(const char* target) {
    static std::mutex mutex;
    static Sink* sink = nullptr;
    static bool refused = false;
    std::lock_guard lock(mutex);
    if (sink != nullptr || refused) return sink;
    std::FILE* file = nullptr;
    if (std::strcmp(target, "stderr") == 0) {
      file = stderr;
    } else {
      std::string reason;
      file = serial::OpenTraceFile(target, reason);
      if (file == nullptr) {
        refused = true;
        std::fprintf(stderr, "zelmar32: no line trace: ZELMAR_TRACE=%s: %s\n", target,
                     reason.c_str());
        return nullptr;
      }
    }
    const char* codes = std::getenv("ZELMAR_TRACE_CODES");
    sink = new Sink(
        file, codes != nullptr && std::strcmp(codes, "1") == 0);  // lives as long as the process
    return sink;
  }

  bool ShowCodes() const { return showCodes_; }

  void Line(std::uint64_t atUs, bool host, const std::vector<std::uint8_t>& bytes,
            const std::vector<bool>& masked, const std::string& text) {
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char digits[4];
      std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
      if (!hex.empty()) hex += ' ';
      hex += i < masked.size() && masked[i] && !showCodes_ ? "**" : digits;
    }
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%12.3f ms  %-9s %-24s %s\n", static_cast<double>(atUs) / 1000.0,
                 host ? "host  ->" : "reader <-", hex.c_str(), text.c_str());
    std::fflush(file_);
  }

 private:
  Sink(std::FILE* file, bool showCodes) : file_(file), showCodes_(showCodes) {}
  std::mutex mutex_;
  std::FILE* file_;
  bool showCodes_;
};

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string Address(const std::uint8_t* fields) {
  char text[16];
  std::snprintf(text, sizeof text, " @0x%04X", fields[0] | (fields[1] << 8));
  return text;
}

// A command frame as the reader takes it: L, opcode, fields, checksum.
std::string DescribeFrame(const std::vector<std::uint8_t>& wire, const std::vector<bool>& masked,
                          bool showCodes) {
  if (wire.size() < 3) return "frame too short";
  const std::size_t length = wire[0];
  const std::uint8_t op = wire[1];
  std::string s = "frame '";
  s += static_cast<char>(op >= 0x20 && op < 0x7F ? op : '?');
  s += "'";
  const std::size_t fields = length >= 2 ? length - 2 : 0;
  const std::size_t end = wire.size() - 1;
  switch (op) {
    case command::kReadMemory:
    case command::kReadProtection:
      if (fields == 3)
        s += Address(&wire[2]) + " count " + std::to_string(wire[4] == 0 ? 256 : wire[4]);
      break;
    case command::kWriteMemory:
    case command::kWriteProtection:
    case command::kWriteWithProtection:
    case command::kPresentCode:
    case command::kChangeCode:
      if (fields >= 2) {
        s += Address(&wire[2]) + " [";
        for (std::size_t i = 4; i < end; ++i) {
          if (i > 4) s += ' ';
          char digits[4];
          std::snprintf(digits, sizeof digits, "%02X", wire[i]);
          s += i < masked.size() && masked[i] && !showCodes ? "**" : digits;
        }
        s += "]";
      }
      break;
    case command::kCardControl:
      if (fields == 1) {
        s += wire[2] == command::kPowerDown ? " power down"
             : wire[2] == command::kPushOut ? " push out"
                                            : " type " + std::to_string(wire[2]);
      }
      break;
    case command::kReadErrorCounter:
      if (fields == 2) s += Address(&wire[2]);
      break;
    case command::kBlowFuse:
      if (fields == 3) s += Address(&wire[2]) + " byte " + std::to_string(wire[4]);
      break;
    case command::kSelectPage:
      if (fields == 2) s += " page " + std::to_string(wire[2] | (wire[3] << 8));
      break;
    default: break;
  }
  if (length >= 2 && length < wire.size() &&
      static_cast<std::uint8_t>(FrameChecksum(wire.data(), static_cast<std::uint16_t>(length))) !=
          wire[length]) {
    s += " (bad checksum)";
  }
  return s;
}

class TracingPort final : public serial::Port {
 public:
  TracingPort(std::unique_ptr<serial::Port> inner, Sink& sink, CodePlace codePlace)
      : inner_(std::move(inner)), sink_(sink), codePlace_(codePlace) {}
  ~TracingPort() override { Flush(); }

  bool Prepare(const serial::LineSettings& line) override { return inner_->Prepare(line); }

  bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    const bool ok = inner_->Read(buffer, count, done);
    const std::uint64_t at = NowUs();
    for (std::uint32_t i = 0; ok && i < done; ++i) FromReader(buffer[i], at);
    return ok;
  }

  bool ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                  std::uint32_t limitMs) override {
    const bool ok = inner_->ReadWithin(buffer, count, done, limitMs);
    const std::uint64_t at = NowUs();
    for (std::uint32_t i = 0; ok && i < done; ++i) FromReader(buffer[i], at);
    return ok;
  }

  bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    const std::uint64_t at = NowUs();
    const bool ok = inner_->Write(buffer, count, done);
    if (ok && done != 0) FromHost(buffer, done, at);
    return ok;
  }

  void DiscardInput() override {
    Flush();
    inner_->DiscardInput();
  }
  bool Close() override {
    Flush();
    return inner_->Close();
  }
  std::int32_t NowMs() override { return inner_->NowMs(); }
  void ExpectRun(std::uint32_t count) override { inner_->ExpectRun(count); }
  // What is still gathered belongs to the exchange before, and is masked as that one was; so
  // are stray bytes that come after it, until the reader answers the new exchange.
  void BeginExchange(serial::Secrecy secrecy) override {
    Flush();
    carriedSecret_ = secrecy_ != serial::Secrecy::kPlain;
    secrecy_ = secrecy;
    inner_->BeginExchange(secrecy);
  }

 private:
  // What the reader's next bytes answer.
  enum class Awaiting { kNothing, kGoAhead, kAcceptance, kReady, kResponse, kPollAnswer };

  void FromHost(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t at) {
    Flush();
    const bool secret = secrecy_ != serial::Secrecy::kPlain;
    if (count > 1) {
      std::vector<std::uint8_t> wire(bytes, bytes + count);
      std::vector<bool> masked(wire.size(), false);
      NoteCommand(wire);
      bool anyMasked = false;
      for (std::size_t i = 4; i + 1 < wire.size(); ++i) {
        masked[i] = secret || (carriesData_ && AtCodePlace(placesFrom_ + static_cast<int>(i - 4)));
        anyMasked = anyMasked || masked[i];
      }
      if (anyMasked) masked.back() = true;  // the checksum tells their sum
      sink_.Line(at, true, wire, masked, DescribeFrame(wire, masked, sink_.ShowCodes()));
      std::fill(wire.begin(), wire.end(), 0);  // it may hold a code
      awaiting_ = Awaiting::kAcceptance;
      return;
    }
    const std::uint8_t b = bytes[0];
    const char* text = "stray byte";
    if (afterResponse_ && (b == kAck || b == kNak)) {
      text = b == kAck ? "ACK" : "NAK";
      awaiting_ = b == kAck ? Awaiting::kNothing : Awaiting::kReady;
    } else if (afterReady_ && b == kGoAhead) {
      text = "answer to ready";
      awaiting_ = Awaiting::kResponse;
    } else if (afterAa_ && b == kGoAhead) {
      text = "answer to 0xAA";
      awaiting_ = Awaiting::kGoAhead;
    } else if (b == kRequest) {
      text = "request";
      awaiting_ = Awaiting::kGoAhead;
    } else if (b == command::kStatusPoll) {
      text = "status poll";
      awaiting_ = Awaiting::kPollAnswer;
    }
    afterResponse_ = afterReady_ = afterAa_ = false;
    sink_.Line(at, true, {b}, {}, text);
  }

  void FromReader(std::uint8_t b, std::uint64_t at) {
    switch (awaiting_) {
      case Awaiting::kGoAhead:
        afterAa_ = b == kReady;
        Reader(at, b,
               b == kGoAhead ? "go-ahead"
               : b == kReady ? "go-ahead 0xAA"
                             : "answer to request",
               b == kGoAhead || b == kReady || b == kBusy);
        if (b != kReady) awaiting_ = Awaiting::kNothing;
        return;
      case Awaiting::kAcceptance:
        Reader(at, b, b == 0 ? std::string("accepted") : "refused: " + Hex(b));
        awaiting_ = b == 0 ? Awaiting::kReady : Awaiting::kNothing;
        return;
      case Awaiting::kReady:
        if (b == kReady) {
          afterReady_ = true;
          awaiting_ = Awaiting::kNothing;
          Reader(at, b, "ready");
        } else {
          Reader(at, b, "stray byte", false);
        }
        return;
      case Awaiting::kResponse:
        if (response_.empty() && b == kReady) {  // the link skips a repeated ready byte
          Reader(at, b, "ready");
          return;
        }
        if (response_.empty()) responseAt_ = at;
        response_.push_back(b);
        if (response_.size() >= 2 && response_.size() == ResponseLength()) Flush();
        return;
      case Awaiting::kPollAnswer:
        Reader(at, b,
               b == command::kPollCardPresent ? "status: card present"
               : b == command::kPollNoCard    ? "status: no card"
                                              : "status answer");
        awaiting_ = Awaiting::kNothing;
        return;
      case Awaiting::kNothing: Reader(at, b, "stray byte", false); return;
    }
  }

  std::size_t ResponseLength() const {
    return static_cast<std::size_t>(response_[1] == 0 ? kMaxData : response_[1]) + 3;
  }

  // A byte the exchange does not expect may be the late rest of a secret exchange before.
  void Reader(std::uint64_t at, std::uint8_t b, const std::string& text, bool expected = true) {
    if (expected) carriedSecret_ = false;
    sink_.Line(at, false, {b}, {carriedSecret_}, text);
  }

  // What a command frame says for the trace of what follows: the card type it sets, or the
  // addresses its data (or its response's data) belong to.
  void NoteCommand(const std::vector<std::uint8_t>& wire) {
    const std::uint8_t op = wire[1];
    const std::size_t fields = wire[0] >= 2 ? wire[0] - 2u : 0u;
    if (op == command::kCardControl && fields == 1 && wire[2] != command::kPowerDown &&
        wire[2] != command::kPushOut) {
      cardType_ = wire[2];
    }
    const bool memory = op == command::kReadMemory || op == command::kWriteMemory ||
                        op == command::kWriteWithProtection;
    placesFrom_ = memory && fields >= 2 ? wire[2] | (wire[3] << 8) : -1;
    carriesData_ = memory && op != command::kReadMemory;
    answersMemory_ = memory;
  }

  bool AtCodePlace(int address) const {
    return codePlace_ != nullptr && cardType_ >= 0 && placesFrom_ >= 0 &&
           codePlace_(cardType_, address);
  }

  // Writes out the response bytes gathered so far.
  void Flush() {
    if (response_.empty()) return;
    const bool whole = response_.size() >= 2 && response_.size() == ResponseLength();
    std::vector<bool> masked(response_.size(), false);
    // Status and length are never secret; the data past them as the exchange says, and those
    // at a code's addresses; the checksum of a whole response with any of them masked.
    const std::size_t secretFrom = secrecy_ == serial::Secrecy::kSecret ? 2
                                   : secrecy_ == serial::Secrecy::kSecretPastFirstByte
                                       ? 3
                                       : masked.size();
    const std::size_t dataEnd = whole ? masked.size() - 1 : masked.size();
    bool anyMasked = false;
    for (std::size_t i = 2; i < dataEnd; ++i) {
      masked[i] =
          i >= secretFrom || (answersMemory_ && AtCodePlace(placesFrom_ + static_cast<int>(i - 2)));
      anyMasked = anyMasked || masked[i];
    }
    if (whole && masked.size() > 2) masked.back() = anyMasked || secretFrom < masked.size();
    std::string text = "response: ";
    text += response_[0] == 0 ? "ok" : "status " + Hex(response_[0]);
    if (response_.size() >= 2) {
      text += ", " + std::to_string(response_[1] == 0 ? kMaxData : response_[1]) + " bytes";
    }
    if (whole) {
      const auto sum = static_cast<std::uint8_t>(
          FrameChecksum(response_.data(), static_cast<std::uint16_t>(response_.size() - 1)));
      if (sum != response_.back()) text += ", bad checksum";
      afterResponse_ = true;
    } else {
      text += ", cut short after " + std::to_string(response_.size());
    }
    sink_.Line(responseAt_, false, response_, masked, text);
    std::fill(response_.begin(), response_.end(), 0);  // it may hold a code
    response_.clear();
    awaiting_ = Awaiting::kNothing;
  }

  std::unique_ptr<serial::Port> inner_;
  Sink& sink_;
  Awaiting awaiting_ = Awaiting::kNothing;
  bool afterReady_ = false;     // the host's next 0x00 answers the ready byte
  bool afterResponse_ = false;  // the host's next byte is ACK or NAK
  bool afterAa_ = false;        // the host's next 0x00 answers a 0xAA go-ahead
  std::vector<std::uint8_t> response_;
  std::uint64_t responseAt_ = 0;
  serial::Secrecy secrecy_ = serial::Secrecy::kPlain;  // of the exchange under way
  bool carriedSecret_ = false;  // the exchange before was secret; the reader has not answered since
  CodePlace codePlace_;
  int cardType_ = -1;           // as the last card type command set it
  int placesFrom_ = -1;         // the card address of the last memory command's first byte
  bool carriesData_ = false;    // its fields after the address are card bytes
  bool answersMemory_ = false;  // its responses' data are card bytes
};

}  // namespace

std::unique_ptr<serial::Port> WithTrace(std::unique_ptr<serial::Port> port, CodePlace codePlace) {
  if (!port) return port;
  const char* target = std::getenv("ZELMAR_TRACE");
  if (target == nullptr || *target == '\0') return port;
  Sink* sink = Sink::Open(target);
  if (sink == nullptr) return port;
  return std::make_unique<TracingPort>(std::move(port), *sink, codePlace);
}

}  // namespace zelmar::link
