// Opening and closing the reader's serial port.
#include "port.h"

#include "boundary.h"

namespace zelmar::port {

const char* DeviceName(int port) {
  static constexpr const char* kNames[] = {
      "COM1",       "COM2",       "COM3",       "COM4",       "COM5",
      "COM6",       "COM7",       "COM8",       "COM9",       "\\\\.\\COM10",
      "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
      "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20"};
  // Only the low 16 bits count: 65536 becomes 0, and 65535 becomes -1, which the range check sends
  // to COM1.
  const int number = Low16(port);
  if (number < 0 || number > 19) return kNames[0];
  return kNames[number];
}

serial::Handle OpenReaderPort(const char* deviceName) {
  const serial::Handle handle = serial::Open(deviceName);
  if (handle == serial::kInvalidHandle) return serial::kInvalidHandle;

  // Queue sizes, purge and time-outs go on whatever the platform reports.
  serial::SetupQueues(handle, 1024, 1024);
  serial::Purge(handle, serial::kPurgeTxAbort | serial::kPurgeRxAbort | serial::kPurgeTxClear |
                            serial::kPurgeRxClear);
  // With 0 per byte and 5000 per call, the limit does not grow with the length of a transfer.
  serial::SetTimeouts(handle, serial::Timeouts{0xFFFFFFFFu, 0, 5000, 0, 5000});

  serial::LineSettings settings;
  // Read before any field is set, so that the platform's other settings in native go back
  // unchanged. From here on each failure closes the handle, or the port would stay taken.
  if (!serial::GetLineSettings(handle, settings)) {
    serial::Close(handle);
    return serial::kInvalidHandle;
  }
  settings.baudRate = 9600;
  settings.byteSize = 8;
  settings.parity = 0;
  settings.stopBits = 0;
  settings.binary = true;
  // XON/XOFF stays off both ways, because frames are binary and may hold 0x11 or 0x13 as data.
  settings.outX = false;
  settings.inX = false;
  if (!serial::SetLineSettings(handle, settings)) {
    serial::Close(handle);
    return serial::kInvalidHandle;
  }
  return handle;
}

}  // namespace zelmar::port

ZELMAR_EXPORT ReaderHandle ZELMAR_CALL IC_InitComm(int port) {
  try {
    return zelmar::port::OpenReaderPort(zelmar::port::DeviceName(port));
  } catch (...) {
    return -1;
  }
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ExitComm(ReaderHandle handle) {
  return zelmar::Guarded([&] { return zelmar::serial::Close(handle) ? 0 : -1; });
}

#if !defined(_WIN32)
ZELMAR_EXPORT ReaderHandle IC_InitCommDevice(const char* path) {
  if (path == nullptr) return -1;
  try {
    return zelmar::port::OpenReaderPort(path);
  } catch (...) {
    return -1;
  }
}
#endif
