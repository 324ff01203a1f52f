// Serial devices on POSIX systems, through termios.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "src/serial/port.h"
#include "src/serial/ports.h"

namespace zelmar::serial {

class PosixPort final : public Port {
 public:
  explicit PosixPort(int fd) : fd_(fd) {}
  ~PosixPort() override;

  bool Prepare(const LineSettings& line) override;
  bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override;
  bool ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                  std::uint32_t limitMs) override;
  bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override;
  void DiscardInput() override;
  void ExpectRun(std::uint32_t count) override;
  bool Close() override;
  std::int32_t NowMs() override;

  // Shorter limits keep the tests of empty reads quick.
  void SetReadLimitMs(std::uint32_t ms) { readLimitMs_ = ms; }
  // Takes the device for this caller alone and asks for low latency; false when the
  // descriptor is not a terminal or someone holds it.
  bool TakeExclusive();
  // A copy of the whole receive queue, handed-out bytes and free room included: for the
  // tests of what the port leaves in memory.
  std::vector<std::uint8_t> ReceiveQueueForTests() const;

 private:
  void RestoreDeviceFlags();
  void GiveBackExclusive();
  void ForgetQueued();
  void HoldForRun(const Deadline& deadline);

  // Every call holds it: two threads on one handle (which callers must not do) take turns
  // instead of racing on the queue and the descriptor.
  mutable std::mutex mutex_;
  int fd_;
  std::uint32_t readLimitMs_ = 5000;
  std::uint32_t writeLimitMs_ = 5000;
  // Bytes taken from the device and not yet handed out, the input queue a Win32 port keeps
  // in its driver: one read takes whatever has arrived, so a burst (a USB adapter's packet,
  // a whole response) costs one poll and one read instead of two per byte. Bytes leave it as
  // zeros once handed out, and a purge or close clears it: the reader's bytes may carry a code.
  std::uint8_t queued_[512] = {};
  std::uint32_t queuedAt_ = 0;
  std::uint32_t queuedEnd_ = 0;
  // The bytes of a run the caller announced (ExpectRun) not yet handed out, and the wire
  // time of one byte at the line's speed (0 until the line is prepared).
  std::uint32_t runLeft_ = 0;
  std::uint32_t runSteps_ = 0;
  bool runPaced_ = false;  // no sign yet that the far end is quicker than the line's speed
  std::int64_t byteNs_ = 0;
  // Whether this port made the terminal exclusive, given back at close.
  bool exclusive_ = false;
  // The device's serial flags before low latency was asked for, given back at close.
  bool restoreFlags_ = false;
  int savedFlags_ = 0;
};

}  // namespace zelmar::serial
