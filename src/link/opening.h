// Opening the reader's port by number or by name.
#pragma once

#include "src/link/trace.h"
#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::link {

// The device name for a port number; outside 0 to 19, "COM1".
const char* DeviceName(int port);
// Opens the port a name stands for and prepares the reader's line on it; a handle, or
// kInvalidHandle with nothing left open. `codePlace` tells a line trace where cards keep
// their codes.
serial::Handle OpenReaderPort(const char* name, CodePlace codePlace = nullptr);
// Closes the handle's port: 0, or -1 when it was not open or the platform did not close it.
Result CloseReaderPort(serial::Handle handle);

}  // namespace zelmar::link
