// One reader as pcscd sees it: its configuration, its port (opened lazily and again after it
// failed), the card's presence and power, and the commands to the card. pcscd calls each
// reader from its own threads; every call takes the reader's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "pcsc/apdu.h"
#include "pcsc/card_access.h"
#include "pcsc/device_name.h"

namespace zelmar::pcsc {

struct PresenceLimits {
  std::uint32_t answerLimitMs = 100;  // for the answer to one status poll
  std::int64_t reopenEveryMs = 2000;  // a port that is absent or failed
  int maxSkippedPolls = 12;           // back-off on a silent line: polls answered from memory
  int silentPollsForAbsent = 2;       // silent polls in a row before the card counts as gone
};

class Slot {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds, monotonic
  Slot(const DeviceConfig& config, std::unique_ptr<CardAccess> access, Clock clock,
       PresenceLimits limits = {});

  // True when the card is in the reader, as far as can be told without holding the line.
  bool Present();
  // Powers the card up (a reset too) and gives its answer to reset; false when no card
  // answers. `timedOut` tells a silent reader from an absent card.
  bool PowerUp(std::vector<std::uint8_t>& atr, bool& timedOut);
  void PowerDown();
  std::vector<std::uint8_t> Atr() const;
  Answer Transmit(std::span<std::uint8_t> command, std::span<std::uint8_t> response);
  Answer Control(unsigned long code, std::span<const std::uint8_t> input,
                 std::span<std::uint8_t> output);
  void Close();

  // For the figures and the tests.
  std::size_t LinePolls() const { return linePolls_; }

 private:
  bool EnsureOpen();
  void LinkFailed();
  int Poll();

  mutable std::mutex mutex_;
  DeviceConfig config_;
  std::unique_ptr<CardAccess> access_;
  ApduEngine engine_;
  Clock clock_;
  PresenceLimits limits_;
  std::optional<std::int64_t> lastOpenMs_;
  bool present_ = false;
  bool powered_ = false;
  int silentPolls_ = 0;
  int skipPolls_ = 0;
  std::size_t linePolls_ = 0;
};

}  // namespace zelmar::pcsc
