#include "zelmar/platform.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelmar::tool {

bool IsTerminal(Stream stream) {
  const int fd = stream == Stream::kIn    ? STDIN_FILENO
                 : stream == Stream::kOut ? STDOUT_FILENO
                                          : STDERR_FILENO;
  return isatty(fd) != 0;
}

void BinaryStandardStreams() {}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::string WhyNotOpened(const std::string& name) {
  if (name.rfind("tcp://", 0) == 0) {
    return "no connection (a wrong host or port, or no serial server there)";
  }
  // COMn is /dev/ttyS(n-1) here, as the library opens it.
  std::string path = name;
  if (name.rfind("COM", 0) == 0 && name.size() > 3 &&
      name.find_first_not_of("0123456789", 3) == std::string::npos) {
    path = fmt::format("/dev/ttyS{}", std::atoi(name.c_str() + 3) - 1);
  }
  // Each reason reads after "cannot open NAME: ".
  const std::string shown = path == name ? "" : path + " ";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return fmt::format("{}{}; check the name and that the reader is plugged in", shown,
                       errno == ENOENT ? "does not exist" : std::strerror(errno));
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    return fmt::format("{}permission denied; is your user in the device's group (dialout)?", shown);
  }
  bool tty = fd >= 0 && isatty(fd);
  if (fd >= 0) close(fd);
  if (fd >= 0 && !tty) return shown + "not a serial device (a terminal)";
  return shown + "another program holds it, or it is not a serial line";
}

}  // namespace zelmar::tool
