// Codes and keys on Windows: the console without echo, files through ReadFile.
#include <windows.h>

#include "zelmar/secrets.h"

namespace zelmar::tool::secret_input {
namespace {

// The console input whose echo is off, for the control handler; INVALID_HANDLE_VALUE while no
// prompt is up.
HANDLE volatile gQuietConsole = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;

// Runs on a thread of its own at Ctrl-C, Ctrl-Break or the console's closing: gives the
// console its echo back and lets the default handler end the process.
BOOL WINAPI RestoreConsole(DWORD) {
  HANDLE console = gQuietConsole;
  if (console != INVALID_HANDLE_VALUE) SetConsoleMode(console, gSavedMode);
  return FALSE;
}

void WriteConsoleText(HANDLE console, const char* text, DWORD size) {
  DWORD written = 0;
  if (!WriteConsoleA(console, text, size, &written, nullptr)) {
    WriteFile(console, text, size, &written, nullptr);
  }
}

}  // namespace

bool ReadHidden(const std::string& prompt, std::string& out) {
  // The console itself, as /dev/tty is on Linux, whatever the standard handles lead to.
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE shown =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  const bool have_mode = GetConsoleMode(in, &saved) != 0;
  if (have_mode) {
    gSavedMode = saved;
    gQuietConsole = in;
    SetConsoleCtrlHandler(RestoreConsole, TRUE);
    SetConsoleMode(in, (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                           ENABLE_PROCESSED_INPUT);
  }
  const std::string text = prompt + ": ";
  if (shown != INVALID_HANDLE_VALUE)
    WriteConsoleText(shown, text.data(), static_cast<DWORD>(text.size()));
  out.clear();
  out.reserve(256);  // grown in place for any code or key: no copy left in a freed buffer
  char c = 0;
  DWORD n = 0;
  bool got = false;
  while (ReadConsoleA(in, &c, 1, &n, nullptr) && n == 1) {
    got = true;
    if (c == '\n') break;
    if (c != '\r') out += c;
  }
  if (have_mode) {
    SetConsoleMode(in, saved);
    gQuietConsole = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(RestoreConsole, FALSE);
  }
  // The Enter key was not echoed either.
  if (shown != INVALID_HANDLE_VALUE) {
    WriteConsoleText(shown, "\r\n", 2);
    CloseHandle(shown);
  }
  *static_cast<volatile char*>(&c) = 0;
  CloseHandle(in);
  return got;
}

std::ptrdiff_t ReadWholeFile(const std::string& path, char* into, std::size_t room) {
  // A folder or a device does not open as a plain file.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  std::size_t got = 0;
  DWORD n = 0;
  while (got < room && ReadFile(file, into + got, static_cast<DWORD>(room - got), &n, nullptr) &&
         n > 0) {
    got += n;
  }
  CloseHandle(file);
  return static_cast<std::ptrdiff_t>(got);
}

// Windows writes no core files; crash dumps are the user's choice through Windows Error
// Reporting.
int KeepOutOfCoreDumps() { return 0; }
void AllowCoreDumps(int) {}

}  // namespace zelmar::tool::secret_input
