// A simulated serial line in virtual time, for the tests: a backend of the serial layer whose
// opener goes ahead of the built-in ones, so IC_InitComm and every name but device paths and
// tcp:// reach the simulated lines. The library code above the port is the code that ships.
//
// Time: each thread has its own virtual clock. A read with nothing to read advances it to
// the next byte the far end sends, or by the port's read time-out; every look at the clock
// advances it by a small step, so busy waits end; a pause advances it by the pause; a
// 15-second time-out takes microseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/far_end.h"
#include "src/serial/ports.h"

namespace zelmar::sim {

std::uint64_t NowUs();
// How often this thread's library code has looked at the clock: a busy wait looks thousands
// of times where a pause looks a few.
std::uint64_t ClockLooks();
void AdvanceUs(std::uint64_t us);
// Sets this thread's clock; the library's millisecond clock reads it modulo 2^32.
void SetNowUs(std::uint64_t us);
// A fresh start for a run that must not depend on the runs before it (one fuzz input): the
// clock at 0. (Handle numbers are never given out twice; nothing depends on their values.)
void StartFresh();
inline constexpr std::uint64_t kClockStepUs = 10;

struct TimedByte {
  std::uint8_t byte;
  std::uint64_t atUs;
};

// Sees the host's side of the line as it happens: every write call, and every read call with
// the bytes it handed to the host and the time it returned.
class LineObserver {
 public:
  virtual void OnHostWrite(const std::uint8_t* bytes, std::uint32_t asked, std::uint32_t done,
                           bool failed, std::uint64_t startUs, std::uint64_t endUs) = 0;
  virtual void OnHostRead(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t atUs) = 0;

 protected:
  ~LineObserver() = default;
};

// What a write call does instead of handing over all its bytes.
struct WriteEffect {
  bool fail = false;
  std::uint32_t written = 0;  // bytes handed over (the hook sets it; default: all)
  std::uint64_t takesUs = 0;  // time the call takes before it returns
};

class SimLine final : private LineOutput {
 public:
  // Registers the line under a device name ("COM1", "\\.\COM12", anything) so that
  // IC_InitComm can open it.
  explicit SimLine(std::string name = "COM1", FarEnd* farEnd = nullptr);
  ~SimLine();
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  void SetFarEnd(FarEnd* farEnd) { farEnd_ = farEnd; }
  const std::string& Name() const { return name_; }

  // Opens the line as the library would: IC_InitComm's settings, a ReaderHandle.
  serial::Handle Open();

  enum class Purge { kInput, kBothWays };

  // Bytes the far end sends at a given time, without a far end object.
  void Inject(const std::vector<std::uint8_t>& bytes, std::uint64_t atUs);

  // Everything the host wrote, in order, with the time it was handed over.
  const std::vector<TimedByte>& HostBytes() const { return hostBytes_; }
  std::vector<std::uint8_t> Written() const;
  // Forgets what the line recorded so far (the opening's purge, say).
  void ClearRecord() {
    hostBytes_.clear();
    purges_ = 0;
  }
  int Purges() const { return purges_; }
  Purge LastPurge() const { return lastPurge_; }
  std::size_t ReadCalls() const { return readCalls_; }
  std::size_t WriteCalls() const { return writeCalls_; }
  bool IsOpen() const { return open_; }

  // Faults: `onWrite` decides each write call (index from 0), `onRead` fails a read call
  // when it returns true.
  std::function<WriteEffect(std::size_t call, std::uint32_t count)> onWrite;
  std::function<bool(std::size_t call)> onRead;
  bool lineSettingsFail = false;
  LineObserver* observer = nullptr;

  // The line the library asked for when it opened the port.
  serial::LineSettings prepared{};

  // The serial layer's side.
  // `limitMs`: a read limit shorter than the line's for this call.
  bool DoRead(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
              std::optional<std::uint32_t> limitMs = std::nullopt);
  bool DoWrite(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done);
  void DoPurge(Purge what);
  void MarkClosed() { open_ = false; }
  bool MarkOpen();

 private:
  void Send(std::uint8_t byte, std::uint64_t atUs) override;

  std::string name_;
  FarEnd* farEnd_;
  bool open_ = false;
  std::deque<TimedByte> pending_;  // sent by the far end, not yet read by the host
  std::vector<TimedByte> hostBytes_;
  int purges_ = 0;
  Purge lastPurge_ = Purge::kInput;
  std::size_t readCalls_ = 0;
  std::size_t writeCalls_ = 0;
};

}  // namespace zelmar::sim
