// Codes and keys on POSIX systems: the terminal through termios, files through read(2).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include "zelmar/secrets.h"

namespace zelmar::tool::secret_input {
namespace {

// The terminal whose echo is off, for the signal handler; -1 while no prompt is up.
volatile std::sig_atomic_t gQuietFd = -1;
termios gSavedMode{};

constexpr int kRestoreOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gBefore[std::size(kRestoreOn)];
bool gHandled[std::size(kRestoreOn)];

// Gives the terminal its echo back, then dies of the signal as if no handler had been there,
// so the shell sees the usual status. Only async-signal-safe calls.
extern "C" void RestoreTerminalAndReraise(int signal_number) {
  const int fd = gQuietFd;
  if (fd >= 0) {
    tcsetattr(fd, TCSANOW, &gSavedMode);
    (void)!write(fd, "\n", 1);
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal_number, &plain, nullptr);
  raise(signal_number);  // delivered when this handler returns
}

void InstallHandlers() {
  for (std::size_t i = 0; i < std::size(kRestoreOn); ++i) {
    struct sigaction restore {};
    restore.sa_handler = RestoreTerminalAndReraise;
    sigemptyset(&restore.sa_mask);
    for (int s : kRestoreOn) sigaddset(&restore.sa_mask, s);
    gHandled[i] = sigaction(kRestoreOn[i], nullptr, &gBefore[i]) == 0 &&
                  gBefore[i].sa_handler != SIG_IGN &&  // an ignored signal stays ignored
                  sigaction(kRestoreOn[i], &restore, nullptr) == 0;
  }
}

void RemoveHandlers() {
  for (std::size_t i = 0; i < std::size(kRestoreOn); ++i) {
    if (gHandled[i]) sigaction(kRestoreOn[i], &gBefore[i], nullptr);
  }
}

}  // namespace

bool ReadHidden(const std::string& prompt, std::string& out) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool have_termios = tcgetattr(fd, &gSavedMode) == 0;
  if (have_termios) {
    termios quiet = gSavedMode;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    InstallHandlers();
    gQuietFd = fd;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string text = prompt + ": ";
  (void)!write(fd, text.data(), text.size());
  out.clear();
  out.reserve(256);  // grown in place for any code or key: no copy left in a freed buffer
  char c = 0;
  bool got = false;
  while (read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    out += c;
  }
  if (have_termios) {
    tcsetattr(fd, TCSAFLUSH, &gSavedMode);
    gQuietFd = -1;
    RemoveHandlers();
  }
  *static_cast<volatile char*>(&c) = 0;
  close(fd);
  return got;
}

std::ptrdiff_t ReadWholeFile(const std::string& path, char* into, std::size_t room) {
  struct stat st {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    fmt::print(stderr, "zelmar: warning: other users can read {}; chmod 600 it\n", path);
  }
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, into + got, room - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == room) break;
  }
  close(fd);
  return static_cast<std::ptrdiff_t>(got);
}

int KeepOutOfCoreDumps() {
#if defined(__linux__)
  const int before = prctl(PR_GET_DUMPABLE);
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    fmt::print(stderr, "zelmar: warning: cannot keep this process out of core dumps\n");
  }
  return before;
#else
  return 0;
#endif
}

void AllowCoreDumps(int before) {
#if defined(__linux__)
  if (before > 0) prctl(PR_SET_DUMPABLE, before);
#else
  (void)before;
#endif
}

}  // namespace zelmar::tool::secret_input
