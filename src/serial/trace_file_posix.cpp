// The trace file on POSIX systems: O_NOFOLLOW and O_NONBLOCK at open, so a planted link or
// FIFO neither redirects the trace nor blocks the open, and every property checked on the
// descriptor itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/serial/trace_file.h"

namespace zelmar::serial {
namespace {

std::string Kind(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device";
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

// Why the open itself failed: the path's own kind when that is the reason.
std::string OpenFailure(const char* path, int error) {
  struct stat info {};
  if (::lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) return Kind(info.st_mode);
  return std::strerror(error);
}

}  // namespace

std::FILE* OpenTraceFile(const char* path, std::string& reason) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) fd = ::open(path, kFlags);
  if (fd < 0) {
    reason = OpenFailure(path, errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    reason = Kind(info.st_mode);
  } else if (info.st_uid != ::geteuid()) {
    reason = "it belongs to another user";
  } else if ((info.st_mode & 077) != 0) {
    reason = "others may read or write it (make it mode 0600, or name a new file)";
  } else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    reason = std::strerror(errno);
  } else if (std::FILE* file = ::fdopen(fd, "a")) {
    return file;
  } else {
    reason = std::strerror(errno);
  }
  ::close(fd);
  return nullptr;
}

}  // namespace zelmar::serial
