// The serial ports of this machine, as `zelmar ports` lists them. The listing is per platform
// (ports_posix.cpp, ports_win32.cpp); the command, the probe and the output are shared.
#pragma once

#include <string>
#include <vector>

namespace zelmar::tool {

struct PortInfo {
  std::string name;         // ttyUSB0, COM4
  std::string device;       // what IC_InitCommDevice opens: /dev/ttyUSB0, COM4
  std::string description;  // the friendly name, or what the USB descriptors say
  std::string driver;       // ftdi_sio, cdc_acm, serial; or the kernel device on Windows
  // USB adapters only: ids as four hex digits, strings as the device reports them.
  std::string vendor_id, product_id, manufacturer, product, serial;
  std::string by_id;  // Linux: the stable /dev/serial/by-id link to it
};

// The ports, in the order a user counts them (ttyS0 before ttyS1 before ttyUSB0; COM2 before
// COM10).
std::vector<PortInfo> ListPorts();

// How zelmar is told to open the port: --device /dev/ttyUSB0, --port COM4.
std::string OpenOption(const PortInfo& port);

// The platform's words for which ports the listing leaves out, for the help text.
const char* PortListingRule();

}  // namespace zelmar::tool
