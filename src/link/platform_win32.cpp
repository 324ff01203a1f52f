// The serial layer on Windows: the Win32 comm API, and the DLL's entry function.
#include <windows.h>

#include <cstring>

#include "serial_port.h"

namespace zelmar::serial {
namespace {

// Sign extension matters on 64-bit Windows: a Handle of -1 must widen to the all-ones
// INVALID_HANDLE_VALUE. Open narrows the other way, which loses nothing because Windows handles
// carry only 32 significant bits.
HANDLE ToNative(Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle));
}

LARGE_INTEGER QueryCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

// Zero point of ClockMs, taken during static initialisation when the module loads.
const LARGE_INTEGER gLoaded = QueryCounter();

std::int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// The whole DCB is copied into and out of `native` as raw bytes, so it has to fit.
static_assert(sizeof(DCB) <= sizeof(LineSettings::native));

}  // namespace

Handle Open(const char* deviceName) {
  // Share mode 0 makes the port exclusive. Without FILE_FLAG_OVERLAPPED, reads and writes block
  // until they finish or time out.
  const HANDLE native = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (native == INVALID_HANDLE_VALUE) return kInvalidHandle;
  return static_cast<Handle>(reinterpret_cast<INT_PTR>(native));
}

void SetupQueues(Handle handle, std::uint32_t inputSize, std::uint32_t outputSize) {
  SetupComm(ToNative(handle), inputSize, outputSize);
}

// The flags go through untranslated, so the kPurge constants must equal the Win32 PURGE_ values.
void Purge(Handle handle, unsigned flags) { PurgeComm(ToNative(handle), flags); }

// Windows allows a call per-byte time × requested bytes + per-call time: with 10 and 500, an
// 8-byte read gets 580 ms.
void SetTimeouts(Handle handle, const Timeouts& timeouts) {
  COMMTIMEOUTS native{};
  native.ReadIntervalTimeout = timeouts.readInterval;
  native.ReadTotalTimeoutMultiplier = timeouts.readPerByte;
  native.ReadTotalTimeoutConstant = timeouts.readPerCall;
  native.WriteTotalTimeoutMultiplier = timeouts.writePerByte;
  native.WriteTotalTimeoutConstant = timeouts.writePerCall;
  SetCommTimeouts(ToNative(handle), &native);
}

bool GetLineSettings(Handle handle, LineSettings& settings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(ToNative(handle), &dcb) == 0) return false;
  // Keeps the DCB fields that LineSettings does not expose, so SetLineSettings can hand them back
  // unchanged.
  std::memcpy(settings.native, &dcb, sizeof dcb);
  settings.baudRate = dcb.BaudRate;
  settings.byteSize = dcb.ByteSize;
  settings.parity = dcb.Parity;
  settings.stopBits = dcb.StopBits;
  settings.binary = dcb.fBinary != 0;
  settings.outX = dcb.fOutX != 0;
  settings.inX = dcb.fInX != 0;
  return true;
}

// `settings` must have been filled by GetLineSettings, since DCBlength and the unexposed fields
// come from `native`.
bool SetLineSettings(Handle handle, const LineSettings& settings) {
  DCB dcb;
  std::memcpy(&dcb, settings.native, sizeof dcb);
  dcb.BaudRate = settings.baudRate;
  dcb.ByteSize = settings.byteSize;
  dcb.Parity = settings.parity;
  dcb.StopBits = settings.stopBits;
  dcb.fBinary = settings.binary ? 1 : 0;
  dcb.fOutX = settings.outX ? 1 : 0;
  dcb.fInX = settings.inX ? 1 : 0;
  return SetCommState(ToNative(handle), &dcb) != 0;
}

bool Read(Handle handle, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  DWORD read = 0;
  // A time-out is still a success, with fewer bytes or none in `done`; the link loops tell silence
  // from failure this way.
  const BOOL ok = ReadFile(ToNative(handle), buffer, count, &read, nullptr);
  done = read;
  return ok != 0;
}

bool Write(Handle handle, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  DWORD written = 0;
  const BOOL ok = WriteFile(ToNative(handle), buffer, count, &written, nullptr);
  done = written;
  return ok != 0;
}

bool Close(Handle handle) {
  // -1 is also the pseudo-handle of the current process, which CloseHandle accepts.
  if (handle == kInvalidHandle) return false;
  return CloseHandle(ToNative(handle)) == 1;
}

std::int32_t ClockMs() {
  static const std::int64_t frequency = CounterFrequency();
  const std::int64_t ticks = QueryCounter().QuadPart - gLoaded.QuadPart;
  // Multiplying first keeps the milliseconds: 25,000,000 ticks at 10 MHz give 2500. The result
  // turns negative after about 24.8 days, which LimitPassed absorbs by subtracting unsigned.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ticks * 1000 / frequency));
}

}  // namespace zelmar::serial

// The entry function succeeds for every reason and does nothing else: a port left open
// stays open until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
