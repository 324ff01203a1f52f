// Opening and closing the reader's port.
#include "src/link/opening.h"

#include "src/link/trace.h"

namespace zelmar::link {

const char* DeviceName(int port) {
  static constexpr const char* kNames[] = {
      "COM1",         "COM2",         "COM3",         "COM4",         "COM5",
      "COM6",         "COM7",         "COM8",         "COM9",         "\\\\.\\COM10",
      "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
      "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20"};
  if (port < 0 || port > 19) return kNames[0];
  return kNames[port];
}

serial::Handle OpenReaderPort(const char* name, CodePlace codePlace) {
  std::unique_ptr<serial::Port> port = WithTrace(serial::OpenByName(name), codePlace);
  if (!port) return serial::kInvalidHandle;
  if (!port->Prepare(serial::kReaderLine)) {
    // The port has no handle yet, so the caller could not close it later.
    port->Close();
    return serial::kInvalidHandle;
  }
  // Ownership moves out of this function; the caller keeps just the handle, for CloseReaderPort.
  return serial::Add(std::move(port));
}

Result CloseReaderPort(serial::Handle handle) { return serial::Close(handle) ? 0 : -1; }

}  // namespace zelmar::link
