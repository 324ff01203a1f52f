// Codes and keys: never from the command line, where other users of the machine can read them
// (ps, /proc). They come from a file, from a prompt without echo, or from standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelmar::tool {

// While a Secrets object lives, the process is kept out of core dumps (and from ptrace by
// other processes of the user), from the first secret it reads: a core would hold the code.
class Secrets {
 public:
  // file: a file with one secret per line, in the order asked (empty: prompt or stdin).
  explicit Secrets(std::string file);
  ~Secrets();
  Secrets(const Secrets&) = delete;
  Secrets& operator=(const Secrets&) = delete;

  // The next secret as exactly `bytes` bytes of hex text (spaces allowed between digits).
  // `what` names it in prompts and errors: "code", "new code", "DES key".
  std::vector<std::uint8_t> NextHex(const std::string& what, int bytes, bool confirm = false);

 private:
  std::string NextLine(const std::string& prompt);
  void LoadFile();
  void KeepOutOfCoreDumps();

  std::string file_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool loaded_ = false;
  int dumpableBefore_ = -1;  // the process's setting before the first secret; -1: untouched
};

// Overwrites secret bytes before they are freed.
void Wipe(std::string& s);
void Wipe(std::vector<std::uint8_t>& v);

// Wipes a secret when the scope ends, on every path out of it (a failure throws).
class WipeOnExit {
 public:
  explicit WipeOnExit(std::vector<std::uint8_t>& secret) : secret_(secret) {}
  ~WipeOnExit() { Wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::uint8_t>& secret_;
};

// What each platform does for Secrets: secrets_posix.cpp, secrets_win32.cpp.
namespace secret_input {

// Asks at the terminal (the console on Windows) and reads one line with echo off. The
// terminal's mode comes back on every way out, Ctrl-C and termination signals included.
// False when there is no terminal or nothing was typed.
bool ReadHidden(const std::string& prompt, std::string& out);

// Reads at most `room` bytes of the file into `into`; returns how many, or -1 when it cannot
// be read. Warns when other users may read it.
std::ptrdiff_t ReadWholeFile(const std::string& path, char* into, std::size_t room);

// Keeps the process out of core dumps; returns the setting to hand back to AllowCoreDumps.
int KeepOutOfCoreDumps();
void AllowCoreDumps(int before);

}  // namespace secret_input

}  // namespace zelmar::tool
