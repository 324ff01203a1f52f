// A simulated serial line in virtual time, linked into test binaries in place of the
// platform's serial layer. The library code above the port is the code that ships.
//
// Time: each thread has its own virtual clock. A read with nothing to read advances it to
// the next byte the far end sends, or by the port's read time-out; every look at the clock
// advances it by a small step, so busy waits end; a 15-second time-out takes microseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "far_end.h"
#include "src/link/serial_port.h"

namespace zelmar::sim {

std::uint64_t NowUs();
void AdvanceUs(std::uint64_t us);
inline constexpr std::uint64_t kClockStepUs = 10;

struct TimedByte {
  std::uint8_t byte;
  std::uint64_t atUs;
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
  unsigned LastPurgeFlags() const { return lastPurgeFlags_; }
  std::size_t ReadCalls() const { return readCalls_; }
  std::size_t WriteCalls() const { return writeCalls_; }
  bool IsOpen() const { return open_; }

  // Faults: `onWrite` decides each write call (index from 0), `onRead` fails a read call
  // when it returns true.
  std::function<WriteEffect(std::size_t call, std::uint32_t count)> onWrite;
  std::function<bool(std::size_t call)> onRead;
  bool lineSettingsFail = false;

  // What the library set on the port.
  serial::Timeouts timeouts{};
  serial::LineSettings settings{};
  std::uint32_t inputQueue = 0;
  std::uint32_t outputQueue = 0;

  // The serial layer's side.
  bool DoRead(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done);
  bool DoWrite(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done);
  void DoPurge(unsigned flags);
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
  unsigned lastPurgeFlags_ = 0;
  std::size_t readCalls_ = 0;
  std::size_t writeCalls_ = 0;
};

}  // namespace zelmar::sim
