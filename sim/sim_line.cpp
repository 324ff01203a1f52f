/*
 * Simulates a serial line in virtual time behind the serial layer's port interface. A SimLine
 * registers its name; OpenSimulated finds it there and hands out a SimPort, which forwards reads,
 * writes and purges to the line. Written bytes go to the far end, whose answers come back through
 * Send into a queue with due times, and reads move the thread's clock on to those times. The
 * registry's mutex guards the names, the open ports and the link from port to line.
 */
#include "sim/sim_line.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <cstring>

#include "src/link/opening.h"
#include "zelmar32.h"

namespace zelmar::sim {
namespace {

thread_local std::uint64_t tNowUs = 0;
thread_local std::uint64_t tClockLooks = 0;

class SimPort;

struct Registry {
  std::mutex mutex;
  std::map<std::string, SimLine*> byName;
  std::map<SimLine*, SimPort*> open;  // the port each open line is served by
};

Registry& Lines() {
  static Registry registry;
  return registry;
}

// The serial layer's port on a simulated line. The line may go before the port does (a test
// that forgets to close): the port then fails every call.
class SimPort final : public serial::Port {
 public:
  explicit SimPort(SimLine* line) : line_(line) {}
  ~SimPort() override { Close(); }

  // The settings are stored before use because DoRead takes its time-out from them; the purge then
  // drops input that arrived before the opening.
  bool Prepare(const serial::LineSettings& line) override {
    SimLine* l = Line();
    if (l == nullptr || l->lineSettingsFail) return false;
    l->prepared = line;
    l->DoPurge(SimLine::Purge::kBothWays);
    return true;
  }
  bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    SimLine* l = Line();
    return l != nullptr && l->DoRead(buffer, count, done);
  }
  bool ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                  std::uint32_t limitMs) override {
    done = 0;
    SimLine* l = Line();
    return l != nullptr && l->DoRead(buffer, count, done, limitMs);
  }
  bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) override {
    done = 0;
    SimLine* l = Line();
    return l != nullptr && l->DoWrite(buffer, count, done);
  }
  void DiscardInput() override {
    if (SimLine* l = Line()) l->DoPurge(SimLine::Purge::kInput);
  }
  // The line is marked closed and the port forgotten under one lock, so the name can be opened
  // again. A second close finds no line and returns false.
  bool Close() override {
    Registry& r = Lines();
    std::lock_guard lock(r.mutex);
    if (line_ == nullptr) return false;
    line_->MarkClosed();
    r.open.erase(line_);
    line_ = nullptr;
    return true;
  }
  // A look costs 10 us, so a loop that just polls the clock gains a millisecond every 100 looks.
  // The cast through unsigned wraps the count at 2^32 ms.
  std::int32_t NowMs() override {
    ++tClockLooks;
    tNowUs += kClockStepUs;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(tNowUs / 1000));
  }
  void PauseMs(std::uint32_t ms) override { tNowUs += static_cast<std::uint64_t>(ms) * 1000; }
  void Detach() { line_ = nullptr; }  // under the registry's lock

 private:
  // The lock covers fetching the pointer, not the call made through it, so the line must outlive a
  // call in progress.
  SimLine* Line() {
    std::lock_guard lock(Lines().mutex);
    return line_;
  }
  SimLine* line_;
};

// Every name but device paths and tcp:// is a simulated line's; one that no line has taken
// opens nothing, as a missing device would.
serial::Opened OpenSimulated(const char* name) {
  serial::Opened opened;
  if (name[0] == '/' || std::strncmp(name, "tcp://", 6) == 0) return opened;
  opened.claimed = true;
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  const auto it = r.byName.find(name);
  // MarkOpen changes the line, so it runs last, once the name is found. A line that is already
  // open gives a claimed name without a port.
  if (it == r.byName.end() || !it->second->MarkOpen()) return opened;
  auto port = std::make_unique<SimPort>(it->second);
  r.open[it->second] = port.get();
  opened.port = std::move(port);
  return opened;
}

}  // namespace

std::uint64_t NowUs() { return tNowUs; }
std::uint64_t ClockLooks() { return tClockLooks; }
void AdvanceUs(std::uint64_t us) { tNowUs += us; }
void SetNowUs(std::uint64_t us) { tNowUs = us; }

void StartFresh() { tNowUs = 0; }

SimLine::SimLine(std::string name, FarEnd* farEnd) : name_(std::move(name)), farEnd_(farEnd) {
  serial::AddOpener(&OpenSimulated);
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  // A later line with the same name takes the entry over.
  r.byName[name_] = this;
}

SimLine::~SimLine() {
  Registry& r = Lines();
  std::lock_guard lock(r.mutex);
  // The entry may belong to a newer line of the same name by now, and must then stay.
  if (const auto it = r.byName.find(name_); it != r.byName.end() && it->second == this) {
    r.byName.erase(it);
  }
  // The port can outlive the line; detached, it fails its calls instead of reaching a destroyed
  // object.
  if (const auto it = r.open.find(this); it != r.open.end()) {
    it->second->Detach();
    r.open.erase(it);
  }
}

bool SimLine::MarkOpen() {
  if (open_) return false;
  open_ = true;
  return true;
}

// Opened as IC_InitCommDevice opens a port (its trace masks code places too).
serial::Handle SimLine::Open() { return IC_InitCommDevice(name_.c_str()); }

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
  // The queue must stay in time order, as DoRead and DoPurge look at its front alone. A byte due
  // at 500 us behind one due at 900 us is moved to 900.
  if (!pending_.empty()) atUs = std::max(atUs, pending_.back().atUs);
  pending_.push_back({byte, atUs});
}

bool SimLine::DoRead(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                     std::optional<std::uint32_t> limitMs) {
  done = 0;
  const std::size_t call = readCalls_++;
  if (onRead && onRead(call)) return false;
  if (count == 0) return true;
  // A limit for one call can shorten the line's but not extend it: 200 ms on a line with 50 ms
  // waits 50.
  const std::uint64_t limitUs =
      std::min(limitMs.value_or(prepared.readLimitMs), prepared.readLimitMs) * 1000ull;
  // A time-out is a successful read of zero bytes that uses up the whole limit. A byte due exactly
  // at the limit still counts as in time.
  if (pending_.empty() || pending_.front().atUs > tNowUs + limitUs) {
    tNowUs += limitUs;
    if (observer != nullptr) observer->OnHostRead(buffer, 0, tNowUs);
    return true;
  }
  tNowUs = std::max(tNowUs, pending_.front().atUs);
  // The clock moves just to the first byte, and what is due by then is handed over, so a read may
  // return fewer bytes than asked for.
  while (done < count && !pending_.empty() && pending_.front().atUs <= tNowUs) {
    buffer[done++] = pending_.front().byte;
    pending_.pop_front();
  }
  if (observer != nullptr) observer->OnHostRead(buffer, done, tNowUs);
  return true;
}

bool SimLine::DoWrite(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const std::size_t call = writeCalls_++;
  WriteEffect effect;
  effect.written = count;
  // The hook's result replaces the default entirely: one that leaves `written` at 0 hands over
  // nothing.
  if (onWrite) effect = onWrite(call, count);
  const std::uint64_t startUs = tNowUs;
  tNowUs += effect.takesUs;
  if (effect.fail) {
    if (observer != nullptr) observer->OnHostWrite(buffer, count, 0, true, startUs, tNowUs);
    return false;
  }
  done = std::min(effect.written, count);
  if (observer != nullptr) observer->OnHostWrite(buffer, count, done, false, startUs, tNowUs);
  for (std::uint32_t i = 0; i < done; ++i) hostBytes_.push_back({buffer[i], tNowUs});
  // The far end comes last, so the observer and the record already hold the write when the answer
  // is queued. It sees just the bytes handed over.
  if (farEnd_ != nullptr && done != 0) farEnd_->OnHostBytes(buffer, done, tNowUs, *this);
  return true;
}

void SimLine::DoPurge(Purge what) {
  ++purges_;
  // Both kinds of purge drop the same input; the kind is merely recorded.
  lastPurge_ = what;
  // What has arrived is in the input queue and goes; what the far end sends later stays.
  while (!pending_.empty() && pending_.front().atUs <= tNowUs) pending_.pop_front();
}

}  // namespace zelmar::sim
