#include "zelmar/library.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace zelmar::tool {
namespace {

// Why a device path could not be opened, in words a technician can act on.
std::string WhyNotOpened(const std::string& path) {
  if (path.rfind("tcp://", 0) == 0) {
    return fmt::format("{}: no connection (a wrong host or port, or no serial server there)", path);
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return fmt::format("{} ({}); check the name and that the reader is plugged in", path,
                       std::strerror(errno));
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    return fmt::format("{}: permission denied; is your user in the device's group (dialout)?",
                       path);
  }
  bool tty = fd >= 0 && isatty(fd);
  if (fd >= 0) close(fd);
  if (fd >= 0 && !tty) return fmt::format("{} is not a serial device", path);
  return fmt::format("{}: another program holds it, or it is not a serial line", path);
}

}  // namespace

int ParsePort(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool named = false;
  if (t.rfind("\\\\.\\", 0) == 0) t = t.substr(4);
  if (t.rfind("COM", 0) == 0) {
    t = t.substr(3);
    named = true;
  }
  if (t.empty() || t.size() > 2) return -1;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  int n = std::stoi(t);
  if (named) n -= 1;  // COM1 is port 0
  // The library opens COM1 for any number it does not know; never let a typo do that.
  return n >= 0 && n <= 19 ? n : -1;
}

Reader::Reader(const std::string& port, const std::string& device) {
  if (!device.empty()) {
    where_ = device;
    handle_ = IC_InitCommDevice(device.c_str());
    if (handle_ == -1) {
      Fail(kExitPort, "PORT_UNAVAILABLE", "IC_InitCommDevice (-1): cannot open " + WhyNotOpened(device), -1);
    }
    return;
  }
  if (port.empty()) {
    Fail(kExitUsage, "USAGE", "no reader given: use --port COM3 (or --port 2) or --device PATH");
  }
  int number = ParsePort(port);
  if (number < 0) {
    Fail(kExitUsage, "USAGE",
         fmt::format("'{}' is not a port: give COM1 to COM20, or the number 0 to 19 that "
                     "IC_InitComm takes (0 is COM1)", port));
  }
  where_ = fmt::format("COM{}", number + 1);
  handle_ = IC_InitComm(number);
  if (handle_ == -1) {
    Fail(kExitPort, "PORT_UNAVAILABLE",
         fmt::format("IC_InitComm (-1): cannot open {}: {}", where_,
                     WhyNotOpened(fmt::format("/dev/ttyS{}", number))), -1);
  }
}

Reader::~Reader() {
  if (handle_ != -1) IC_ExitComm(handle_);
}

void Reader::SelectCard(const CardProfile& card) {
  Check(IC_InitType(handle_, card.type),
        fmt::format("selecting card type {}", card.name));
}

int Check(int result, const std::string& what) {
  if (result < 0) ThrowResult(result, what);
  return result;
}

}  // namespace zelmar::tool
