// The small serial interface that everything above the port calls. One implementation per
// platform (platform_win32.cpp, platform_posix.cpp) and the simulated line of the tests
// (sim/sim_line.cpp); exactly one of them is linked into any binary.
#pragma once

#include <cstdint>

namespace zelmar::serial {

using Handle = std::int32_t;
inline constexpr Handle kInvalidHandle = -1;

struct Timeouts {
  std::uint32_t readInterval;
  std::uint32_t readPerByte;
  std::uint32_t readPerCall;
  std::uint32_t writePerByte;
  std::uint32_t writePerCall;
};

// The fields the library sets; every other field of the platform's line settings is kept as
// the port reported it, in `native`.
struct LineSettings {
  std::uint32_t baudRate = 0;
  std::uint8_t byteSize = 0;
  std::uint8_t parity = 0;    // 0: none
  std::uint8_t stopBits = 0;  // 0: one
  bool binary = false;
  bool outX = false;
  bool inX = false;
  alignas(8) unsigned char native[64] = {};
};

// Purge flags, the values of the Win32 interface.
inline constexpr unsigned kPurgeTxAbort = 0x1;
inline constexpr unsigned kPurgeRxAbort = 0x2;
inline constexpr unsigned kPurgeTxClear = 0x4;
inline constexpr unsigned kPurgeRxClear = 0x8;

// Opens an existing device for this caller alone; kInvalidHandle when it cannot.
Handle Open(const char* deviceName);
void SetupQueues(Handle handle, std::uint32_t inputSize, std::uint32_t outputSize);
void Purge(Handle handle, unsigned flags);
void SetTimeouts(Handle handle, const Timeouts& timeouts);
bool GetLineSettings(Handle handle, LineSettings& settings);
bool SetLineSettings(Handle handle, const LineSettings& settings);
// Synchronous read and write under the port's time-outs. False when the call failed;
// otherwise `done` holds the bytes moved (0 when the time-out ran out).
bool Read(Handle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done);
bool Write(Handle handle, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done);
// True when the platform closed the handle.
bool Close(Handle handle);

// Milliseconds since the library was loaded.
std::int32_t ClockMs();

}  // namespace zelmar::serial
