// The serial layer on Windows: the Win32 comm API, and the DLL's entry function.
#include "src/serial/win32_port.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "src/serial/ports.h"

namespace zelmar::serial {
namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";

// The device name CreateFileA takes for "COMn" or "\\.\COMn" (any n from 1), or "" for any
// other name. Names above COM9 need the device namespace prefix, so it is added where
// missing; every other name goes as it came.
std::string ComDevice(const char* name) {
  const bool prefixed = std::strncmp(name, kDevicePrefix, 4) == 0;
  const char* rest = prefixed ? name + 4 : name;
  if (std::strncmp(rest, "COM", 3) != 0 || rest[3] < '1' || rest[3] > '9') return "";
  const std::size_t digits = std::strlen(rest + 3);
  if (digits > 9) return "";
  for (const char* digit = rest + 3; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return "";
  }
  return prefixed || digits == 1 ? std::string(name) : kDevicePrefix + std::string(rest);
}

}  // namespace

Win32Port::~Win32Port() {
  if (native_ != INVALID_HANDLE_VALUE) Close();
}

bool Win32Port::Prepare(const LineSettings& line) {
  // Queue sizes, purge and time-outs go on whatever the platform reports.
  SetupComm(native_, line.queueBytes, line.queueBytes);
  PurgeComm(native_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns as soon as a byte is there
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = line.readLimitMs;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = line.writeLimitMs;
  SetCommTimeouts(native_, &timeouts);

  // Every other field (handshake lines, DTR and RTS, special characters, XON and XOFF
  // limits) stays as the port reported it.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetCommState(native_, &dcb) == 0) return false;
  dcb.BaudRate = line.baudRate;
  dcb.ByteSize = line.dataBits;
  dcb.Parity = line.parity ? EVENPARITY : NOPARITY;
  dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fOutX = line.xonXoff ? 1 : 0;
  dcb.fInX = line.xonXoff ? 1 : 0;
  return SetCommState(native_, &dcb) != 0;
}

bool Win32Port::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  DWORD read = 0;
  const BOOL ok = ReadFile(native_, buffer, count, &read, nullptr);
  done = read;
  return ok != 0;
}

bool Win32Port::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) {
  DWORD written = 0;
  const BOOL ok = WriteFile(native_, buffer, count, &written, nullptr);
  done = written;
  return ok != 0;
}

void Win32Port::DiscardInput() {
  // Input only: the previous exchange ends with our own ACK, written just before, and
  // discarding the output queue could drop it before it reaches the reader.
  PurgeComm(native_, PURGE_RXABORT | PURGE_RXCLEAR);
}

bool Win32Port::Close() {
  if (native_ == INVALID_HANDLE_VALUE) return false;
  const HANDLE native = native_;
  native_ = INVALID_HANDLE_VALUE;
  return CloseHandle(native) == 1;
}

std::int32_t Win32Port::NowMs() { return SystemClockMs(); }

bool StayLoadedForGood() {
  static const char kInThisModule = 0;
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&kInThisModule), &module) != 0;
}

Opened OpenDevicePort(const char* name) {
  Opened opened;
  opened.claimed = true;
  const std::string device = ComDevice(name);
  if (device.empty()) return opened;
  const HANDLE native = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (native == INVALID_HANDLE_VALUE) return opened;
  opened.port = std::make_unique<Win32Port>(native);
  return opened;
}

}  // namespace zelmar::serial
