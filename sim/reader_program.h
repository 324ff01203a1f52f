// The software reader program (zelmar-reader) started for a test or a benchmark, POSIX only:
// the first line it prints is the path of the pseudo-terminal it serves; its standard input is
// a pipe of ours (for --control), its standard error kept in a file of its own; stopped by its
// process id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zelmar::sim {

class ReaderProgram {
 public:
  // `program` is a path, or a name looked up on the PATH. Waits up to 5 s for the path line;
  // Started() says whether it came.
  ReaderProgram(const std::string& program, std::vector<std::string> args) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    char errName[] = "/tmp/zelmar-reader-err-XXXXXX";
    errFd_ = ::mkstemp(errName);
    if (errFd_ >= 0) ::unlink(errName);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errFd_ >= 0) posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
    const int spawned =
        program.find('/') == std::string::npos
            ? posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ)
            : posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    path_ = ReadLine();
  }
  ~ReaderProgram() {
    Stop();
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  ReaderProgram(const ReaderProgram&) = delete;
  ReaderProgram& operator=(const ReaderProgram&) = delete;

  bool Started() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // A line of standard output, without its end; empty after 5 s of silence or at the end.
  std::string ReadLine() {
    std::string line;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      char c = 0;
      if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Writes `text` to its standard input whole.
  bool Send(const std::string& text) {
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Keeps reading its standard output on a thread of ours (a trace, if asked for), so the
  // program never blocks on a full pipe; ReadLine and Output have nothing left to read.
  void DrainOutput() {
    drain_ = std::thread([fd = out_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  // What the program wrote on standard error so far, or until it stopped.
  std::string Errors() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0; errFd_ >= 0;) {
      const ssize_t n = ::pread(errFd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }
  // Stops the program; its exit status (-1 when it did not exit by itself).
  int Stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }
  // Standard output after the first line, once the program has stopped: its trace.
  std::string Output() {
    Stop();
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  int errFd_ = -1;
  int status_ = -1;
  std::string path_;
  std::thread drain_;
};

}  // namespace zelmar::sim
