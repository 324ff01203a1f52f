/*
 * Hands out codes and keys one at a time, from a file, a hidden terminal prompt or standard input,
 * and overwrites working buffers after use. NextHex builds on NextLine, which picks the source. A
 * file is loaded at the first request and then read line by line through next_, so callers must
 * ask in the order of its lines. The first request also changes the core dump setting, which the
 * destructor restores.
 */
#include "zelmar/secrets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "zelmar/platform.h"
#include "zelmar/results.h"

namespace zelmar::tool {
namespace {

// Writing through volatile keeps the compiler from dropping the stores as dead when the buffer is
// freed right afterwards.
void WipeBytes(void* p, std::size_t n) {
  auto* v = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0;
}

void Chomp(std::string& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

}  // namespace

// Covers size() bytes, not the capacity, so a buffer that was shortened must be grown back before
// it is wiped.
void Wipe(std::string& s) {
  WipeBytes(s.data(), s.size());
  s.clear();
}
void Wipe(std::vector<std::uint8_t>& v) {
  WipeBytes(v.data(), v.size());
  v.clear();
}

// An empty path selects the terminal or standard input. A directory is refused here, but a missing
// file passes and fails at the first NextLine.
Secrets::Secrets(std::string file) : file_(std::move(file)) {
  std::error_code error;
  if (!file_.empty() && std::filesystem::is_directory(file_, error)) {
    Fail(kExitFile, "FILE",
         fmt::format("{} is a directory; give the file that holds the code "
                     "or key itself",
                     file_));
  }
}

Secrets::~Secrets() {
  // The lines go before core dumps are allowed again; a negative dumpableBefore_ means there is
  // nothing to restore.
  for (std::string& line : lines_) Wipe(line);
  if (dumpableBefore_ >= 0) secret_input::AllowCoreDumps(dumpableBefore_);
}

void Secrets::KeepOutOfCoreDumps() {
  // A second call must not save the already changed setting over the original one.
  if (dumpableBefore_ >= 0) return;
  dumpableBefore_ = secret_input::KeepOutOfCoreDumps();
}

// Read whole into room reserved up front: no stream buffer and no growing string leaves a
// copy of the codes behind in freed memory.
void Secrets::LoadFile() {
  constexpr std::size_t kMostBytes = 64 * 1024;  // far more than any list of codes
  std::string text;
  text.reserve(kMostBytes);
  text.resize(kMostBytes);
  const std::ptrdiff_t got_or_none = secret_input::ReadWholeFile(file_, text.data(), kMostBytes);
  if (got_or_none < 0) {
    Wipe(text);
    Fail(kExitFile, "FILE", fmt::format("cannot read the code file {}", file_));
  }
  const auto got = static_cast<std::size_t>(got_or_none);
  text.resize(got);
  // The extra one is for a last line without a newline: "1234\n5678" has one newline but two
  // lines. With the room reserved, lines_ never reallocates and leaves no old copies of short
  // strings behind.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  lines_.reserve(lines);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines_.emplace_back();
    lines_.back().reserve(end - at);
    lines_.back().assign(text, at, end - at);
    Chomp(lines_.back());
    at = end + 1;
  }
  // Growing back stays within the reserved room, and lets Wipe reach the whole buffer instead of
  // the part that held text.
  text.resize(kMostBytes);
  Wipe(text);
  loaded_ = true;
}

// A given file takes precedence over terminal and standard input. The caller gets a copy of the
// line and has to wipe it; the one in lines_ lasts until the destructor.
std::string Secrets::NextLine(const std::string& prompt) {
  KeepOutOfCoreDumps();
  if (!file_.empty()) {
    if (!loaded_) LoadFile();
    if (next_ >= lines_.size()) {
      Fail(kExitUsage, "USAGE", fmt::format("{} has no line for the {}", file_, prompt));
    }
    return lines_[next_++];
  }
  std::string line;
  line.reserve(256);  // as in ReadHidden: grown in place
  if (IsTerminal(Stream::kIn)) {
    if (!secret_input::ReadHidden(prompt, line))
      Fail(kExitUsage, "USAGE", "no " + prompt + " given");
    return line;
  }
  if (!std::getline(std::cin, line)) {
    Fail(kExitUsage, "USAGE",
         fmt::format("no {} on standard input; give it there, with --code-file or --key-file, "
                     "or at the prompt on a terminal",
                     prompt));
  }
  Chomp(line);
  return line;
}

// Blanks, tabs and colons may stand anywhere and do not count as digits: with bytes = 3, "12
// 34:AB" gives 0x12, 0x34, 0xAB.
std::vector<std::uint8_t> Secrets::NextHex(const std::string& what, int bytes, bool confirm) {
  std::string line = NextLine(fmt::format("{} ({} hex digits)", what, 2 * bytes));
  std::string digits;
  digits.reserve(line.size());  // grown in place: no copy left in a freed buffer
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ':') continue;
    digits += c;
  }
  Wipe(line);
  const bool length_ok = digits.size() == static_cast<std::size_t>(2 * bytes);
  bool hex_ok = true;
  for (char c : digits) hex_ok = hex_ok && std::isxdigit(static_cast<unsigned char>(c));
  if (!length_ok || !hex_ok) {
    std::size_t got = digits.size();
    Wipe(digits);
    // What was typed is a secret: its length and kind are told, never its characters.
    Fail(kExitUsage, "USAGE",
         !hex_ok ? fmt::format("the {} must be {} hex digits ({} bytes), 0-9 and A-F only; "
                               "what was given holds other characters",
                               what, 2 * bytes, bytes)
                 : fmt::format("the {} must be {} hex digits ({} bytes); got {} digit{}", what,
                               2 * bytes, bytes, got, got == 1 ? "" : "s"));
  }
  // Relies on the isxdigit check above: 'B' becomes 'b' - 'a' + 10 = 11.
  const auto nibble = [](char c) {
    return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                     ? c - '0'
                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
  }
  Wipe(digits);
  // Input from a file or a pipe is not asked for twice, so it needs no repeated line. Passing
  // false stops the inner call from asking again.
  if (confirm && file_.empty() && IsTerminal(Stream::kIn)) {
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
