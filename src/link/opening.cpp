// Opening and closing the reader's port.
#include "src/link/opening.h"

#include "src/api/boundary.h"
#include "src/link/trace.h"

namespace zelmar::port {

const char* DeviceName(int port) {
  static constexpr const char* kNames[] = {
      "COM1",       "COM2",       "COM3",       "COM4",       "COM5",
      "COM6",       "COM7",       "COM8",       "COM9",       "\\\\.\\COM10",
      "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
      "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20"};
  const int number = Low16(port);
  if (number < 0 || number > 19) return kNames[0];
  return kNames[number];
}

serial::Handle OpenReaderPort(const char* name) {
  std::unique_ptr<serial::Port> port = link::WithTrace(serial::OpenByName(name));
  if (!port) return serial::kInvalidHandle;
  if (!port->Prepare(serial::kReaderLine)) {
    port->Close();
    return serial::kInvalidHandle;
  }
  return serial::Add(std::move(port));
}

}  // namespace zelmar::port

ZELMAR_EXPORT ReaderHandle ZELMAR_CALL IC_InitComm(int port) {
  try {
    return zelmar::port::OpenReaderPort(zelmar::port::DeviceName(port));
  } catch (...) {
    return -1;
  }
}

ZELMAR_EXPORT ReaderHandle ZELMAR_CALL IC_InitCommDevice(const char* name) {
  try {
    return zelmar::port::OpenReaderPort(name);
  } catch (...) {
    return -1;
  }
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_ExitComm(ReaderHandle handle) {
  return zelmar::Guarded([&] { return zelmar::serial::Close(handle) ? 0 : -1; });
}
