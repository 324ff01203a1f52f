// A small far end for memory tests: it plays the reader's side of the link handshake, records
// every command frame it accepted, and answers each with the responses a test hands it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sim/far_end.h"
#include "src/link/link.h"
#include "tests/support/bytes.h"

namespace zelmar::test {

struct Response {
  std::uint8_t status = 0;
  Bytes data;  // 1 to 256 bytes
};

class RecordingReader final : public sim::FarEnd {
 public:
  // Returns the responses to one accepted frame: none for a command that is only accepted.
  using Handler = std::function<std::vector<Response>(const Bytes& frame)>;

  explicit RecordingReader(Handler handler = nullptr) : handler_(std::move(handler)) {}
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Frames as the host built them (without the checksum), in the order accepted.
  const std::vector<Bytes>& Frames() const { return frames_; }
  void Clear() { frames_.clear(); }
  // The acceptance byte for the next frames (non-zero refuses them).
  std::uint8_t acceptance = 0x00;
  // The answer to the status poll 0x99, and how late it comes; no answer when negative.
  int statusAnswer = 0x86;
  std::uint64_t statusDelayUs = 0;
  // Firmware that holds a response until the host answers its ready byte: a request byte
  // meanwhile is not taken as giving up, the ready byte is sent again instead.
  bool holdsResponses = false;

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   sim::LineOutput& out) override {
    for (std::size_t i = 0; i < count; ++i) OnByte(data[i], atUs, out);
  }

 private:
  enum class State { kIdle, kFrame, kReadyAnswer, kAck };

  void OnByte(std::uint8_t b, std::uint64_t atUs, sim::LineOutput& out) {
    switch (state_) {
      case State::kIdle:
        if (b == link::kRequest) {
          out.Send(link::kGoAhead, atUs);
          state_ = State::kFrame;
          frame_.clear();
        } else if (b == 0x99 && statusAnswer >= 0) {
          out.Send(static_cast<std::uint8_t>(statusAnswer), atUs + statusDelayUs);
        }
        return;
      case State::kFrame:
        frame_.push_back(b);
        if (frame_.size() < static_cast<std::size_t>(frame_[0]) + 1) return;
        Accept(atUs, out);
        return;
      case State::kReadyAnswer:
        if (b == link::kRequest && holdsResponses) {
          out.Send(link::kReady, atUs);
          return;
        }
        if (b == link::kRequest) {  // the host gave up on this exchange: a new request
          pending_.clear();
          state_ = State::kIdle;
          OnByte(b, atUs, out);
          return;
        }
        if (b != link::kGoAhead) return;
        SendResponse(atUs, out);
        state_ = State::kAck;
        return;
      case State::kAck:
        if (b == link::kNak) {
          out.Send(link::kReady, atUs);
          state_ = State::kReadyAnswer;
          return;
        }
        if (b == link::kRequest) {  // the ACK was lost: serve the new request
          pending_.clear();
          state_ = State::kIdle;
          OnByte(b, atUs, out);
          return;
        }
        pending_.erase(pending_.begin());
        NextResponse(atUs, out);
        return;
    }
  }

  void Accept(std::uint64_t atUs, sim::LineOutput& out) {
    const std::uint8_t length = frame_[0];
    const auto sum = static_cast<std::uint8_t>(link::FrameChecksum(frame_.data(), length));
    if (sum != frame_[length] || acceptance != 0) {
      out.Send(acceptance != 0 ? acceptance : 0x01, atUs);
      state_ = State::kIdle;
      return;
    }
    out.Send(0x00, atUs);
    frame_.pop_back();
    frames_.push_back(frame_);
    pending_ = handler_ ? handler_(frame_) : std::vector<Response>{};
    NextResponse(atUs, out);
  }

  void NextResponse(std::uint64_t atUs, sim::LineOutput& out) {
    if (pending_.empty()) {
      state_ = State::kIdle;
      return;
    }
    out.Send(link::kReady, atUs);
    state_ = State::kReadyAnswer;
  }

  void SendResponse(std::uint64_t atUs, sim::LineOutput& out) {
    const Response& r = pending_.front();
    for (const std::uint8_t b : ResponseFrame(r.status, r.data)) out.Send(b, atUs);
  }

  Handler handler_;
  State state_ = State::kIdle;
  Bytes frame_;
  std::vector<Response> pending_;
  std::vector<Bytes> frames_;
};

}  // namespace zelmar::test
