// Opening the reader's port by number or by name.
#pragma once

#include "src/serial/ports.h"

namespace zelmar::port {

// The device name for a port number (low 16 bits, signed); outside 0 to 19, "COM1".
const char* DeviceName(int port);
// Opens the port a name stands for and prepares the reader's line on it; a handle, or
// kInvalidHandle with nothing left open.
serial::Handle OpenReaderPort(const char* name);

}  // namespace zelmar::port
