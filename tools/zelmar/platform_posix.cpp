#include "zelmar/platform.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelmar::tool {

std::FILE* OpenOutputFile(const std::string& path, std::string& reason) {
  // O_NONBLOCK: a FIFO with no reader is refused at once instead of holding the tool.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat st {};
  if (fd < 0) {
    // Saved because the lstat below may overwrite errno.
    const int error = errno;
    const bool known = ::lstat(path.c_str(), &st) == 0;
    reason = known && S_ISLNK(st.st_mode)    ? "it is a symbolic link"
             : known && S_ISFIFO(st.st_mode) ? "it is a FIFO"
                                             : std::strerror(error);
    return nullptr;
  }
  const bool stated = ::fstat(fd, &st) == 0;
  // A FIFO that has a reader does open, and is caught here.
  if (!stated || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    reason = !stated                ? std::strerror(errno)
             : S_ISFIFO(st.st_mode) ? "it is a FIFO"
                                    : "it is neither a file nor a device";
    ::close(fd);
    return nullptr;
  }
  // Emptied only now that the type is known; with O_TRUNC in the open a file would be cut before
  // the check. O_NONBLOCK is taken off again so that writes to a device wait as usual.
  if ((S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    reason = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns fd, and fclose closes both.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

bool IsTerminal(Stream stream) {
  const int fd = stream == Stream::kIn    ? STDIN_FILENO
                 : stream == Stream::kOut ? STDOUT_FILENO
                                          : STDERR_FILENO;
  return isatty(fd) != 0;
}

// POSIX streams have no text mode, so there is nothing to switch.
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
    // "COM3" gives 3 - 1, so /dev/ttyS2.
    path = fmt::format("/dev/ttyS{}", std::atoi(name.c_str() + 3) - 1);
  }
  // Each reason reads after "cannot open NAME: ".
  const std::string shown = path == name ? "" : path + " ";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return fmt::format("{}{}; check the name and that the reader is plugged in", shown,
                       errno == ENOENT ? "does not exist" : std::strerror(errno));
  }
  // O_NONBLOCK keeps the open from waiting for a modem's carrier signal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    return fmt::format("{}permission denied; is your user in the device's group (dialout)?", shown);
  }
  bool tty = fd >= 0 && isatty(fd);
  if (fd >= 0) close(fd);
  if (fd >= 0 && !tty) return shown + "not a serial device (a terminal)";
  // Left for an open that failed for a reason other than permission, and for a terminal that opens
  // here although the library could not use it.
  return shown + "another program holds it, or it is not a serial line";
}

}  // namespace zelmar::tool
