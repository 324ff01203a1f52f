// A far end that speaks the reader's side of the link and records every command frame it
// receives; a handler decides each reply. For exact frame checks without a card model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/far_end.h"
#include "src/link/link.h"

namespace zelmar::test {

using Bytes = std::vector<std::uint8_t>;

// Left at its defaults, this is a success reply: status 0 and a single zero data byte.
struct FrameReply {
  std::uint8_t status = 0;
  Bytes data{0x00};
};

// A request byte moves it from idle to collecting a frame. A complete frame is recorded, answered
// and announced with the ready byte; the host's 0x00 then releases the response, which waits for
// an acknowledgement. While idle or ready, bytes other than the awaited one are ignored.
class FrameReader final : public sim::FarEnd {
 public:
  // Frame without its checksum -> the reply, or nothing for a command that is only accepted.
  using Handler = std::function<std::optional<FrameReply>(const Bytes& frame)>;

  // With no handler, every frame gets the default FrameReply.
  explicit FrameReader(Handler handler = nullptr) : handler_(std::move(handler)) {}
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  const std::vector<Bytes>& Frames() const { return frames_; }
  void Clear() { frames_.clear(); }

  void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                   sim::LineOutput& out) override {
    // Replies are stamped 100 microseconds after the host's bytes arrived.
    const std::uint64_t at = atUs + 100;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = data[i];
      switch (state_) {
        case State::kIdle:
          if (b == link::kRequest) {
            out.Send(link::kGoAhead, at);
            partial_.clear();
            state_ = State::kFrame;
          }
          break;
        case State::kFrame:
          partial_.push_back(b);
          // The length byte counts itself but not the checksum, hence the + 1: a frame starting
          // with 3 is complete at four bytes.
          if (partial_.size() == static_cast<std::size_t>(partial_[0]) + 1) FrameDone(at, out);
          break;
        case State::kReady:
          if (b == 0x00) {
            for (const std::uint8_t r : response_) out.Send(r, at);
            state_ = State::kAck;
          }
          break;
        case State::kAck:
          if (b == link::kNak) {
            for (const std::uint8_t r : response_) out.Send(r, at);
          } else {
            state_ = State::kIdle;
          }
          break;
      }
    }
  }

 private:
  enum class State { kIdle, kFrame, kReady, kAck };

  void FrameDone(std::uint64_t at, sim::LineOutput& out) {
    Bytes frame(partial_.begin(), partial_.end() - 1);
    // Recorded before the handler runs, so a handler that looks at Frames() already finds the
    // current frame there.
    frames_.push_back(frame);
    const std::optional<FrameReply> reply = handler_ ? handler_(frame) : FrameReply{};
    out.Send(0x00, at);  // frame accepted
    if (!reply) {
      state_ = State::kIdle;
      return;
    }
    // 256 data bytes wrap to a length byte of 0, which is how the link encodes that size.
    response_ = {reply->status, static_cast<std::uint8_t>(reply->data.size() & 0xFF)};
    response_.insert(response_.end(), reply->data.begin(), reply->data.end());
    // The sum covers status, length and data, so it has to be taken before the checksum itself is
    // appended.
    response_.push_back(static_cast<std::uint8_t>(
        link::FrameChecksum(response_.data(), static_cast<std::uint16_t>(response_.size()))));
    out.Send(link::kReady, at);
    state_ = State::kReady;
  }

  Handler handler_;
  State state_ = State::kIdle;
  Bytes partial_;
  Bytes response_;
  std::vector<Bytes> frames_;
};

}  // namespace zelmar::test
