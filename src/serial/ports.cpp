#include "src/serial/ports.h"

#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

namespace zelmar::serial {
namespace {

#if defined(_WIN32)
std::int64_t Counter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}
std::int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}
#else
std::int64_t Counter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
std::int64_t CounterFrequency() { return 1000000000; }
#endif

const std::int64_t gLoaded = Counter();

// What a handle that is not open reaches: the link sees its write or read error.
class ClosedPort final : public Port {
 public:
  bool Prepare(const LineSettings&) override { return false; }
  bool Read(std::uint8_t*, std::uint32_t, std::uint32_t& done) override {
    done = 0;
    return false;
  }
  bool Write(const std::uint8_t*, std::uint32_t, std::uint32_t& done) override {
    done = 0;
    return false;
  }
  void DiscardInput() override {}
  bool Close() override { return false; }
  std::int32_t NowMs() override { return SystemClockMs(); }
};

class HandleTable {
 public:
  Handle Add(std::shared_ptr<Port> port) {
    std::lock_guard lock(mutex_);
    if (next_ == std::numeric_limits<Handle>::max()) return kInvalidHandle;
    const Handle handle = next_++;
    ports_.emplace(handle, std::make_shared<OpenPort>(std::move(port)));
    return handle;
  }
  std::shared_ptr<OpenPort> Find(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(handle);
    return it == ports_.end() ? closed_ : it->second;
  }
  std::shared_ptr<OpenPort> Remove(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(handle);
    if (it == ports_.end()) return nullptr;
    auto open = std::move(it->second);
    ports_.erase(it);
    return open;
  }

 private:
  // Far from 0, 1 and -1, and from small numbers a caller might pass by mistake.
  static constexpr Handle kFirstHandle = 0x5A000;
  std::mutex mutex_;
  Handle next_ = kFirstHandle;
  std::map<Handle, std::shared_ptr<OpenPort>> ports_;
  const std::shared_ptr<OpenPort> closed_ =
      std::make_shared<OpenPort>(std::make_shared<ClosedPort>());
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

struct Openers {
  std::mutex mutex;
  std::vector<Opener> added;
};

Openers& AddedOpeners() {
  static Openers openers;
  return openers;
}

}  // namespace

std::int32_t SystemClockMs() {
  static const std::int64_t frequency = CounterFrequency();
  const std::int64_t ticks = Counter() - gLoaded;
  const std::int64_t ms = ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

int RemainingMs(std::int32_t startMs, std::uint32_t limitMs, std::int32_t nowMs) {
  const std::uint32_t elapsed =
      static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(startMs);
  if (elapsed >= limitMs) return 0;
  const std::uint32_t left = limitMs - elapsed;
  return left > static_cast<std::uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(left);
}

void AddOpener(Opener opener) {
  Openers& openers = AddedOpeners();
  std::lock_guard lock(openers.mutex);
  for (const Opener known : openers.added) {
    if (known == opener) return;
  }
  openers.added.push_back(opener);
}

std::unique_ptr<Port> OpenByName(const char* name) {
  if (name == nullptr) return nullptr;
  std::vector<Opener> chain;
  {
    Openers& openers = AddedOpeners();
    std::lock_guard lock(openers.mutex);
    chain = openers.added;
  }
  chain.push_back(&OpenTcpPort);
  chain.push_back(&OpenDevicePort);
  for (const Opener opener : chain) {
    Opened opened = opener(name);
    if (!opened.claimed) continue;
    if (!opened.port) return nullptr;
    return std::move(opened.port);
  }
  return nullptr;
}

Handle Add(std::unique_ptr<Port> port) {
  if (!port) return kInvalidHandle;
  std::shared_ptr<Port> shared = std::move(port);
  const Handle handle = Table().Add(shared);
  if (handle == kInvalidHandle) shared->Close();
  return handle;
}

std::shared_ptr<Port> Find(Handle handle) { return Table().Find(handle)->port; }

Call::Call(std::shared_ptr<OpenPort> open)
    : open_(std::move(open)), port_(open_->port), turn_(open_->exchange) {}

Call BeginCall(Handle handle) { return Call(Table().Find(handle)); }

bool Close(Handle handle) {
  std::shared_ptr<OpenPort> open = Table().Remove(handle);
  if (!open) return false;
  // A call still running on this port closes it when it lets go (the backend's destructor).
  if (open.use_count() > 1 || open->port.use_count() > 1) return true;
  return open->port->Close();
}

}  // namespace zelmar::serial
