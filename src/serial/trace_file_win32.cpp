// The trace file on Windows: opened without following a reparse point (a symbolic link or
// junction), and only when it is a file on disk, not a pipe, console or device. A new file
// takes its folder's permissions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "src/serial/trace_file.h"

namespace zelmar::serial {

std::FILE* OpenTraceFile(const char* path, std::string& reason) {
  const HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = "it cannot be opened (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    reason = "it is not a file on disk (a device or pipe)";
  } else if (GetFileInformationByHandle(h, &info) == 0) {
    reason = "it cannot be examined (Windows error " + std::to_string(GetLastError()) + ")";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    reason = "it is a symbolic link or junction";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "it is a folder";
  } else {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
      reason = "it cannot be opened";
    } else if (std::FILE* file = _fdopen(fd, "a")) {
      return file;
    } else {
      _close(fd);  // closes the handle too
      reason = "it cannot be opened";
      return nullptr;
    }
  }
  CloseHandle(h);
  return nullptr;
}

}  // namespace zelmar::serial
