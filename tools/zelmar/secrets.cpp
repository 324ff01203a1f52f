/*
 * Fetches codes and keys as lines of hex text and turns them into bytes. NextHex asks NextLine for
 * the text, and NextLine picks the source: the named file if there is one, else a hidden prompt
 * when standard input is a terminal, else the next line of standard input. A file is read whole on
 * first use and then handed out line by line, so callers must ask in the order of its lines. Text
 * buffers are overwritten once their content has been passed on.
 */
#include "zelmar/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "zelmar/results.h"

namespace zelmar::tool {
namespace {

// Writes through a volatile pointer because a compiler may drop ordinary writes to memory that is
// not read again before it is freed.
void WipeBytes(void* p, std::size_t n) {
  auto* v = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

// Takes off the carriage return as well, so a file with Windows line ends gives "1234" and not
// "1234\r", which would fail the digit count.
void Chomp(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// Reads one line from the terminal with echo off; the terminal is restored on every path.
bool ReadHidden(const std::string& prompt, std::string& out) {
  // Opens the controlling terminal itself, so the prompt does not mix with stdout, which may be
  // carrying JSON.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios saved{};
  bool have_termios = tcgetattr(fd, &saved) == 0;
  if (have_termios) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // With ECHO off, ECHONL still shows the newline, so later output starts on a fresh line after
    // Enter.
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string text = prompt + ": ";
  (void)!write(fd, text.data(), text.size());
  out.clear();
  char c;
  bool got = false;
  // Stops at the newline or at end of input. Enter alone returns true with an empty text; false
  // means that nothing at all could be read.
  while (read(fd, &c, 1) == 1) {
    got = true;
    if (c == '\n') break;
    out += c;
  }
  if (have_termios) tcsetattr(fd, TCSAFLUSH, &saved);
  WipeBytes(&c, 1);
  close(fd);
  return got;
}

}  // namespace

void Wipe(std::string& s) {
  // Has to come before clear(), which sets size() to 0 and would leave nothing to overwrite.
  WipeBytes(s.data(), s.size());
  s.clear();
}
void Wipe(std::vector<std::uint8_t>& v) {
  WipeBytes(v.data(), v.size());
  v.clear();
}

// Only stores the name. The file is opened at the first request, so an unreadable file is reported
// then.
Secrets::Secrets(std::string file) : file_(std::move(file)) {}

Secrets::~Secrets() {
  for (std::string& line : lines_) Wipe(line);
}

std::string Secrets::NextLine(const std::string& prompt) {
  if (!file_.empty()) {
    if (!loaded_) {
      struct stat st {};
      // Tests the permission bits of group and others: mode 0644 leaves 044 and warns, 0600 leaves
      // 0. It is only a warning, and reading goes on.
      if (stat(file_.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fmt::print(stderr, "zelmar: warning: other users can read {}; chmod 600 it\n", file_);
      }
      std::ifstream in(file_);
      if (!in) Fail(kExitFile, "FILE", fmt::format("cannot read the code file {}", file_));
      std::string line;
      while (std::getline(in, line)) {
        Chomp(line);
        lines_.push_back(line);
        Wipe(line);
      }
      loaded_ = true;
    }
    if (next_ >= lines_.size()) {
      Fail(kExitUsage, "USAGE", fmt::format("{} has no line for the {}", file_, prompt));
    }
    return lines_[next_++];
  }
  std::string line;
  if (isatty(STDIN_FILENO)) {
    if (!ReadHidden(prompt, line)) Fail(kExitUsage, "USAGE", "no " + prompt + " given");
    return line;
  }
  if (!std::getline(std::cin, line)) {
    Fail(kExitUsage, "USAGE",
         fmt::format("no {} on standard input; give it there, with --code-file or --key-file, "
                     "or at the prompt on a terminal", prompt));
  }
  Chomp(line);
  return line;
}

// For bytes = 2 the prompt asks for 4 hex digits, and "12 3F" or "12:3F" both give {0x12, 0x3F}.
// Input of another length or with other characters ends in a usage failure.
std::vector<std::uint8_t> Secrets::NextHex(const std::string& what, int bytes, bool confirm) {
  std::string line = NextLine(fmt::format("{} ({} hex digits)", what, 2 * bytes));
  std::string digits;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ':') continue;
    digits += c;
  }
  Wipe(line);
  bool ok = digits.size() == static_cast<std::size_t>(2 * bytes);
  // Length and digits are both checked before converting, so stoi below gets two valid digits each
  // time. The cast is needed because isxdigit is undefined for negative char values.
  for (char c : digits) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  if (!ok) {
    // Counted before Wipe empties the string. The message gives only this number, not the text
    // that was typed.
    std::size_t got = digits.size();
    Wipe(digits);
    Fail(kExitUsage, "USAGE",
         fmt::format("the {} must be {} hex digits ({} bytes); got {} characters", what,
                     2 * bytes, bytes, got));
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) {
    out[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(std::stoi(digits.substr(static_cast<std::size_t>(2 * i), 2), nullptr, 16));
  }
  Wipe(digits);
  // Only typed entries are repeated; a file or piped input is not asked for a second line. The
  // inner call passes false, so the question is repeated once and not without end.
  if (confirm && file_.empty() && isatty(STDIN_FILENO)) {
    std::vector<std::uint8_t> again = NextHex("repeat the " + what, bytes, false);
    bool same = again == out;
    Wipe(again);
    if (!same) {
      Wipe(out);
      Fail(kExitUsage, "USAGE", fmt::format("the two entries of the {} differ", what));
    }
  }
  return out;
}

}  // namespace zelmar::tool
