/*
 * Does the same jobs with Win32 and C run-time calls. OpenOutputFile checks the path's attributes
 * before fopen empties the file. WhyNotOpened opens the device once more after the library has
 * failed and puts the Windows error code into words.
 */
#include "zelmar/platform.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelmar::tool {

std::FILE* OpenOutputFile(const std::string& path, std::string& reason) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  // A missing file has no attributes and goes straight on to fopen, which makes it.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // Tested before the folder bit, because a junction carries both.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      reason = "it is a symbolic link or a junction";
      return nullptr;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      reason = "it is a folder";
      return nullptr;
    }
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) reason = std::strerror(errno);
  return file;
}

bool IsTerminal(Stream stream) {
  const DWORD which = stream == Stream::kIn    ? STD_INPUT_HANDLE
                      : stream == Stream::kOut ? STD_OUTPUT_HANDLE
                                               : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // A console answers GetConsoleMode; files, pipes and the NUL device do not.
  if (GetConsoleMode(handle, &mode) == 0) return false;
  if (stream == Stream::kIn) return true;
  // Escape sequences, which consoles before Windows 10 do not know, are asked for.
  constexpr DWORD kEscapes = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  // A console that refuses the mode counts as no terminal; one that accepts it keeps the mode set.
  return (mode & kEscapes) != 0 || SetConsoleMode(handle, mode | kEscapes) != 0;
}

void BinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // The C run-time's copy, which getenv in the DLL reads (the DLL and the tool share msvcrt).
  const std::string assignment = name + "=" + value;
  // _putenv copies the string, so the local may go out of scope.
  _putenv(assignment.c_str());
}

std::string WhyNotOpened(const std::string& name) {
  if (name.rfind("tcp://", 0) == 0) {
    return "no connection (a wrong host or port, or no serial server there)";
  }
  // Names from COM10 up open only with this prefix; COM12 becomes \\.\COM12.
  const std::string device = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
  HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  // Read before CloseHandle, which could change the last error.
  const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "it does not exist; check the number (Device Manager, Ports) and that the "
             "reader is plugged in";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "another program holds it";
    case ERROR_SUCCESS: return "it opens, but not as a serial line";
    default: return fmt::format("Windows error {}", error);
  }
}

}  // namespace zelmar::tool
