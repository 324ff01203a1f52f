#pragma once

#include "serial_port.h"

namespace zelmar::port {

// The device name for a port number (low 16 bits, signed); outside 0 to 19, "COM1".
const char* DeviceName(int port);
// Opens a device and gives it the reader's queue sizes, time-outs and line settings.
serial::Handle OpenReaderPort(const char* deviceName);

}  // namespace zelmar::port
