// Runs the software reader program beside the tool: its first output line is the path of its
// pseudo-terminal; the lines after it (the trace) are collected as they come.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelmar::tool {

// The zelmar-reader program: `given` if set, else $ZELMAR_READER, else beside this program
// (also ../reader/ in the build tree), else on PATH. Empty when not found.
std::string FindReaderProgram(const std::string& given);

class ReaderProcess {
 public:
  // Starts `program args...`; throws a Failure when it cannot start or prints no path. With
  // `control`, its standard input is a pipe for Control() (give it `--control`).
  ReaderProcess(const std::string& program, const std::vector<std::string>& args,
                bool control = false);
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  const std::string& Path() const { return path_; }
  pid_t Pid() const { return pid_; }
  // Drops the lines collected so far.
  void Clear();
  // The lines collected since the last Clear, once none has come for quiet_ms.
  std::vector<std::string> Lines(int quiet_ms);
  // Waits until a line collected since the last Clear holds `text`; false when the program
  // ended first or `limit_ms` passed.
  bool WaitForLine(const std::string& text, int limit_ms);
  // Sends one control line (`insert`, `remove`, ...); false when it cannot be written.
  bool Control(const std::string& line);

 private:
  void Collect();

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int control_fd_ = -1;
  std::string path_;
  std::string partial_;
  std::thread collector_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace zelmar::tool
