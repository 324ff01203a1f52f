/*
 * Turns the --port or --device text into an open library handle, and negative library results into
 * exceptions. Reader's constructor either leaves handle_ valid or ends in Fail, so SelectCard can
 * use the handle without testing it. A device is passed to the library as given and wins when both
 * are set; a port goes through ParsePort first.
 */
#include "zelmar/library.h"

#include <fmt/format.h>

#include <cctype>

#include "zelmar/platform.h"

namespace zelmar::tool {

// Case is folded and the prefixes are peeled off before the digits are read: "\\.\com12" becomes
// "COM12", then "12", and gives 11, while a bare "12" stays 12.
int ParsePort(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool named = false;
  if (t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
  if (t.rfind("COM", 0) == 0) {
    t = t.substr(3);
    named = true;
  }
  // Three digits are enough for 256 and keep stoi from overflowing. "COM" with nothing behind it
  // ends here as empty.
  if (t.empty() || t.size() > 3) return -1;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  int n = std::stoi(t);
  if (named) n -= 1;  // COM1 is port 0
  // The library opens COM1 for any number it does not know; never let a typo do that.
  return n >= 0 && n < kPorts ? n : -1;
}

Reader::Reader(const std::string& port, const std::string& device) {
  if (!device.empty()) {
    where_ = device;
    handle_ = IC_InitCommDevice(device.c_str());
    if (handle_ == -1) {
      Fail(kExitPort, "PORT_UNAVAILABLE",
           fmt::format("IC_InitCommDevice (-1): cannot open {}: {}", device, WhyNotOpened(device)),
           -1);
    }
    return;
  }
  if (port.empty()) {
    Fail(kExitUsage, "USAGE", "no reader given: use --port COM3 (or --port 2) or --device PATH");
  }
  int number = ParsePort(port);
  if (number < 0) {
    const bool path = port.find('/') != std::string::npos || port.rfind("tcp:", 0) == 0;
    Fail(kExitUsage, "USAGE",
         fmt::format("'{}' is not a port: give COM1 to COM{}, or the number 0 to {} that "
                     "IC_InitComm takes (0 is COM1){}",
                     port, kPorts, kPorts - 1,
                     path ? fmt::format("; a device path or tcp://host:port goes with "
                                        "--device {}",
                                        port)
                          : ""));
  }
  where_ = fmt::format("COM{}", number + 1);
  // IC_InitComm knows COM1 to COM20; the ports above them (USB adapters) open by name.
  const bool by_number = number < kInitCommPorts;
  // Index 19 (COM20) is the last one opened by number; index 20 is opened as the name "COM21".
  handle_ = by_number ? IC_InitComm(number) : IC_InitCommDevice(where_.c_str());
  if (handle_ == -1) {
    Fail(kExitPort, "PORT_UNAVAILABLE",
         fmt::format("{} (-1): cannot open {}: {}", by_number ? "IC_InitComm" : "IC_InitCommDevice",
                     where_, WhyNotOpened(where_)),
         -1);
  }
}

Reader::~Reader() {
  if (handle_ != -1) IC_ExitComm(handle_);
}

void Reader::SelectCard(const CardProfile& card) {
  Check(IC_InitType(handle_, card.type), fmt::format("selecting card type {}", card.name));
}

int Check(int result, const std::string& what) {
  if (result < 0) ThrowResult(result, what);
  return result;
}

}  // namespace zelmar::tool
