/*
 * Serves the serial layer from in-memory lines that run in virtual time. Opening looks a line up
 * by name and gives it a handle; the serial functions then find the line by that handle in a
 * shared, locked registry. A write passes its bytes straight to the far end, whose answers come
 * back through Send into pending_, where DoRead picks them up as the clock reaches them. Each
 * thread has its own clock, so one line's traffic belongs on one thread.
 */
#include "sim_line.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "src/link/port.h"

namespace zelmar::sim {
namespace {

// Runs on from line to line: a new line on the same thread starts at the time the last one
// reached, so times given to Inject must allow for that.
thread_local std::uint64_t tNowUs = 0;

struct Registry {
  std::mutex mutex;
  std::map<std::string, SimLine*> byName;
  std::map<serial::Handle, SimLine*> byHandle;
  serial::Handle next = 0x51000;
};

Registry& Lines() {
  static Registry registry;
  return registry;
}

// The lock covers only the lookup. Callers use the pointer after it is released, so a line must
// outlive the calls made on it.
SimLine* Find(serial::Handle handle) {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  const auto it = r.byHandle.find(handle);
  return it == r.byHandle.end() ? nullptr : it->second;
}

}  // namespace

std::uint64_t NowUs() { return tNowUs; }
void AdvanceUs(std::uint64_t us) { tNowUs += us; }

SimLine::SimLine(std::string name, FarEnd* farEnd) : name_(std::move(name)), farEnd_(farEnd) {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  r.byName[name_] = this;
}

SimLine::~SimLine() {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  // A newer line may have taken over the same name, and its entry must stay.
  if (const auto it = r.byName.find(name_); it != r.byName.end() && it->second == this) {
    r.byName.erase(it);
  }
  for (auto it = r.byHandle.begin(); it != r.byHandle.end();) {
    it = it->second == this ? r.byHandle.erase(it) : std::next(it);
  }
}

bool SimLine::MarkOpen() {
  if (open_) return false;
  open_ = true;
  return true;
}

serial::Handle SimLine::Open() { return port::OpenReaderPort(name_.c_str()); }

std::vector<std::uint8_t> SimLine::Written() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hostBytes_.size());
  for (const TimedByte& b : hostBytes_) bytes.push_back(b.byte);
  return bytes;
}

void SimLine::Inject(const std::vector<std::uint8_t>& bytes, std::uint64_t atUs) {
  for (const std::uint8_t b : bytes) Send(b, atUs);
}

void SimLine::Send(std::uint8_t byte, std::uint64_t atUs) {
  // Keeps pending_ in time order, which DoRead relies on when it looks only at the front: after a
  // byte at 5000, one sent for 3000 is queued at 5000.
  if (!pending_.empty()) atUs = std::max(atUs, pending_.back().atUs);
  pending_.push_back({byte, atUs});
}

bool SimLine::DoRead(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const std::size_t call = readCalls_++;
  if (onRead && onRead(call)) return false;
  if (count == 0) return true;
  // With the clock at 0 and a 5000 ms time-out, a byte due at 4990 ms is read and the clock jumps
  // there. One due at 5010 ms stays queued, and the call succeeds with done at 0 and the clock at
  // 5000 ms.
  if (pending_.empty() || pending_.front().atUs > tNowUs + timeouts.readPerCall * 1000ull) {
    tNowUs += timeouts.readPerCall * 1000ull;
    return true;
  }
  tNowUs = std::max(tNowUs, pending_.front().atUs);
  while (done < count && !pending_.empty() && pending_.front().atUs <= tNowUs) {
    buffer[done++] = pending_.front().byte;
    pending_.pop_front();
  }
  return true;
}

bool SimLine::DoWrite(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const std::size_t call = writeCalls_++;
  WriteEffect effect;
  effect.written = count;
  if (onWrite) effect = onWrite(call, count);
  // Time passes even when the call fails, and the bytes handed over carry the time after the
  // delay.
  tNowUs += effect.takesUs;
  if (effect.fail) return false;
  done = std::min(effect.written, count);
  for (std::uint32_t i = 0; i < done; ++i) hostBytes_.push_back({buffer[i], tNowUs});
  if (farEnd_ != nullptr && done != 0) farEnd_->OnHostBytes(buffer, done, tNowUs, *this);
  return true;
}

void SimLine::DoPurge(unsigned flags) {
  ++purges_;
  lastPurgeFlags_ = flags;
  // What has arrived is in the input queue and goes; what the far end sends later stays.
  if ((flags & serial::kPurgeRxClear) != 0) {
    while (!pending_.empty() && pending_.front().atUs <= tNowUs) pending_.pop_front();
  }
}

serial::Handle OpenForTests(const char* name) {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  const auto it = r.byName.find(name);
  if (it == r.byName.end() || !it->second->MarkOpen()) return serial::kInvalidHandle;
  // Numbers only count up, so a closed handle is not given out again and Find returns null for it.
  const serial::Handle handle = r.next++;
  r.byHandle[handle] = it->second;
  return handle;
}

}  // namespace zelmar::sim

// The serial layer, served by the simulated lines.
namespace zelmar::serial {

Handle Open(const char* deviceName) { return sim::OpenForTests(deviceName); }

void SetupQueues(Handle handle, std::uint32_t inputSize, std::uint32_t outputSize) {
  if (sim::SimLine* line = sim::Find(handle)) {
    line->inputQueue = inputSize;
    line->outputQueue = outputSize;
  }
}

void Purge(Handle handle, unsigned flags) {
  if (sim::SimLine* line = sim::Find(handle)) line->DoPurge(flags);
}

void SetTimeouts(Handle handle, const Timeouts& timeouts) {
  if (sim::SimLine* line = sim::Find(handle)) line->timeouts = timeouts;
}

bool GetLineSettings(Handle handle, LineSettings& settings) {
  sim::SimLine* line = sim::Find(handle);
  if (line == nullptr || line->lineSettingsFail) return false;
  settings = line->settings;
  return true;
}

bool SetLineSettings(Handle handle, const LineSettings& settings) {
  sim::SimLine* line = sim::Find(handle);
  if (line == nullptr || line->lineSettingsFail) return false;
  line->settings = settings;
  return true;
}

bool Read(Handle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  sim::SimLine* line = sim::Find(handle);
  return line != nullptr && line->DoRead(buffer, count, done);
}

bool Write(Handle handle, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  sim::SimLine* line = sim::Find(handle);
  return line != nullptr && line->DoWrite(buffer, count, done);
}

bool Close(Handle handle) {
  sim::Registry& r = sim::Lines();
  std::lock_guard lock(r.mutex);
  const auto it = r.byHandle.find(handle);
  if (it == r.byHandle.end()) return false;
  it->second->MarkClosed();
  r.byHandle.erase(it);
  return true;
}

std::int32_t ClockMs() {
  // A hundred looks make 1 ms. The result turns negative at 2^31 ms, about 24.8 days, so intervals
  // need wrapping subtraction.
  sim::tNowUs += sim::kClockStepUs;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(sim::tNowUs / 1000));
}

}  // namespace zelmar::serial
