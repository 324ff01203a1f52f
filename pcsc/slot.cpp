#include "pcsc/slot.h"

#include "pcsc/atr.h"
#include "zelmar32.h"

namespace zelmar::pcsc {

Slot::Slot(const DeviceConfig& config, std::unique_ptr<CardAccess> access, Clock clock,
           PresenceLimits limits)
    : config_(config),
      access_(std::move(access)),
      engine_(*access_, CardSetup{config.type, MemoryBytes(config), config.atr}),
      clock_(std::move(clock)),
      limits_(limits) {
  const std::lock_guard lock(mutex_);
  EnsureOpen();
}

bool Slot::EnsureOpen() {
  if (access_->IsOpen()) return true;
  const std::int64_t now = clock_();
  if (lastOpenMs_ && now - *lastOpenMs_ < limits_.reopenEveryMs) return false;
  lastOpenMs_ = now;
  if (!access_->Open(config_.port)) return false;
  silentPolls_ = skipPolls_ = 0;
  return true;
}

void Slot::LinkFailed() {
  access_->Close();
  present_ = powered_ = false;
}

int Slot::Poll() {
  ++linePolls_;
  return access_->Presence(limits_.answerLimitMs);
}

bool Slot::Present() {
  const std::lock_guard lock(mutex_);
  if (!EnsureOpen()) return false;
  if (skipPolls_ > 0) {  // backing off a silent line
    --skipPolls_;
    return present_;
  }
  int r = Poll();
  // 0 is no card or a busy reader: a removal counts when a second poll says so too.
  if (r == 0 && present_) r = Poll();
  if (r == 1 || r == 0) {
    silentPolls_ = 0;
    if (r == 0) powered_ = false;
    present_ = r == 1;
    return present_;
  }
  if (r == IC_ERR_TIMEOUT || r == IC_ERR_FAIL) {
    ++silentPolls_;
    skipPolls_ = std::min(1 << std::min(silentPolls_ - 1, 8), limits_.maxSkippedPolls);
    if (silentPolls_ >= limits_.silentPollsForAbsent) present_ = powered_ = false;
    return present_;
  }
  LinkFailed();  // the port failed: open it again later
  return false;
}

bool Slot::PowerUp(std::vector<std::uint8_t>& atr, bool& timedOut) {
  const std::lock_guard lock(mutex_);
  timedOut = false;
  if (!EnsureOpen()) return false;
  // A quick look first: a silent reader fails the connection at once instead of holding it
  // for the link's full time limits.
  const int r = Poll();
  if (r != 1) {
    timedOut = r == IC_ERR_TIMEOUT;
    if (r == IC_ERR_READ || r == IC_ERR_WRITE) LinkFailed();
    return false;
  }
  if (engine_.Type()) {
    const int selected = access_->SelectType(*engine_.Type());
    if (selected < 0) {
      timedOut = selected == IC_ERR_TIMEOUT;
      return false;
    }
  }
  present_ = powered_ = true;
  atr = AnswerToReset(engine_.Type(), config_.atr);
  return true;
}

void Slot::PowerDown() {
  const std::lock_guard lock(mutex_);
  if (powered_ && access_->IsOpen()) access_->PowerDown();
  powered_ = false;
}

std::vector<std::uint8_t> Slot::Atr() const {
  const std::lock_guard lock(mutex_);
  if (!powered_) return {};
  return AnswerToReset(engine_.Type(), config_.atr);
}

Answer Slot::Transmit(std::span<std::uint8_t> command, std::span<std::uint8_t> response) {
  const std::lock_guard lock(mutex_);
  if (!access_->IsOpen()) return {Outcome::kNoCard, 0};
  // After a silent poll, a quick look first: a reader that stays silent fails the command at
  // once instead of holding the reader for the link's full time limits.
  if (silentPolls_ > 0) {
    const int r = Poll();
    if (r == IC_ERR_TIMEOUT) return {Outcome::kTimeout, 0};
    if (r == 1) silentPolls_ = skipPolls_ = 0;
  }
  return engine_.Transmit(command, response);
}

Answer Slot::Control(unsigned long code, std::span<const std::uint8_t> input,
                     std::span<std::uint8_t> output) {
  const std::lock_guard lock(mutex_);
  if (!access_->IsOpen()) return {Outcome::kNoCard, 0};
  return engine_.Control(code, input, output);
}

void Slot::Close() {
  const std::lock_guard lock(mutex_);
  access_->Close();
}

}  // namespace zelmar::pcsc
