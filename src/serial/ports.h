// The handle table above every backend, and the choice of backend by the name opened.
// A handle number is never given out twice while the process lives, so a stale handle
// reaches nothing, whatever was opened since.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "src/serial/port.h"

namespace zelmar::serial {

using Handle = std::int32_t;
inline constexpr Handle kInvalidHandle = -1;

// A backend's answer to a name: `claimed` when the name is of its kind, then `port` is the
// opened port or null when opening failed.
struct Opened {
  bool claimed = false;
  std::unique_ptr<Port> port;
};
using Opener = Opened (*)(const char* name);

// Puts an opener ahead of the built-in ones (the tests' simulated lines).
void AddOpener(Opener opener);

// Opens the port a name stands for: `tcp://host:port`, else the platform's serial device.
// Null when nothing opens it.
std::unique_ptr<Port> OpenByName(const char* name);

// Gives an open port its handle; kInvalidHandle (the port closed) once numbers run out.
Handle Add(std::unique_ptr<Port> port);
// The port of a handle. Never null: a handle that is not open finds a port on which every
// read and write fails. The port stays alive while the caller holds it.
std::shared_ptr<Port> Find(Handle handle);

// An open handle's port and its exchange lock: one per handle.
struct OpenPort {
  explicit OpenPort(std::shared_ptr<Port> opened) : port(std::move(opened)) {}
  std::shared_ptr<Port> port;
  std::mutex exchange;
};

// One call on a handle, from its first byte to its last: the handle resolved once, its port
// kept alive, and the handle's exchange lock held, so that another call on the same handle
// waits until this one has returned. Calls on different handles never wait for each other.
class Call {
 public:
  explicit Call(std::shared_ptr<OpenPort> open);
  Port& port() const { return *port_; }

 private:
  std::shared_ptr<OpenPort> open_;
  std::shared_ptr<Port> port_;
  std::unique_lock<std::mutex> turn_;
};
// The call on a handle that is not open reaches the port on which everything fails (and
// takes turns with every other such call, which costs nothing: they fail at once).
Call BeginCall(Handle handle);
// Takes the handle out of the table and closes its port; false when it was not open or the
// platform did not close it. A call still running on the port keeps it until it returns.
bool Close(Handle handle);

// The backends' own openers.
Opened OpenTcpPort(const char* name);
Opened OpenDevicePort(const char* name);  // the platform's serial devices
// Keeps the library (or program) that holds this code loaded until the process ends, however
// often the application unloads it: a thread the library leaves running (a name lookup given
// up on) must not return into code that is gone. The platform's own; false when it refuses.
bool StayLoadedForGood();
// The monotonic clock of the real backends: milliseconds since the library was loaded.
std::int32_t SystemClockMs();

// What is left of `limitMs` counted from `startMs` at `nowMs`, 0 once it has passed. The
// clock wraps at 2^32 ms (and goes negative at 2^31, 24.8 days after load): differences are
// taken modulo 2^32, so a limit that spans the wrap lasts exactly as long as any other.
int RemainingMs(std::int32_t startMs, std::uint32_t limitMs, std::int32_t nowMs);

// A time limit on SystemClockMs, from the moment it is made.
struct Deadline {
  std::int32_t startMs;
  std::uint32_t limitMs;
  static Deadline After(std::uint32_t ms) { return {SystemClockMs(), ms}; }
  int RemainingMs() const { return serial::RemainingMs(startMs, limitMs, SystemClockMs()); }
};

}  // namespace zelmar::serial
