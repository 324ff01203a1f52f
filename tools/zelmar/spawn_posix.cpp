/*
 * Finds the software reader, runs it as a child process and gathers its output. The constructor
 * forks and reads the first line itself as the path, then leaves the pipe to a thread running
 * Collect, which splits the rest into lines. Clear, Lines and WaitForLine share those lines with
 * the thread under one mutex.
 */
#include "zelmar/spawn.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "zelmar/results.h"

namespace zelmar::tool {
namespace {

bool Executable(const std::filesystem::path& p) { return access(p.c_str(), X_OK) == 0; }

}  // namespace

std::string FindReaderProgram(const std::string& given) {
  if (!given.empty()) return given;
  if (const char* env = std::getenv("ZELMAR_READER"); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto dir = self.parent_path();
    for (auto candidate : {dir / "zelmar-reader", dir / ".." / "reader" / "zelmar-reader"}) {
      if (Executable(candidate)) return candidate.lexically_normal().string();
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string all = path;
    std::size_t start = 0;
    // Empty entries are skipped: "/a::/b" tries /a and /b, then start becomes 7, past the size of
    // 6, and the loop ends.
    while (start <= all.size()) {
      std::size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      auto candidate = std::filesystem::path(all.substr(start, end - start)) / "zelmar-reader";
      if (end > start && Executable(candidate)) return candidate.string();
      start = end + 1;
    }
  }
  return {};
}

ReaderProcess::ReaderProcess(const std::string& program, const std::vector<std::string>& args,
                             bool control) {
  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the copies made by
  // dup2 lack the flag and stay open. Otherwise the child would hold the write end of its own
  // input and never see it end.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) Fail(kExitInternal, "INTERNAL", "cannot make a pipe");
  int control_fds[2] = {-1, -1};
  if (control && pipe2(control_fds, O_CLOEXEC) != 0) {
    Fail(kExitInternal, "INTERNAL", "cannot make a pipe");
  }
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // These point into the strings of `all`, so they are taken only once that vector has stopped
  // growing.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) Fail(kExitInternal, "INTERNAL", "cannot start the software reader");
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    if (control) dup2(control_fds[0], STDIN_FILENO);
    execv(program.c_str(), argv.data());
    // Skips the exit handlers and buffered output inherited from the parent, which then reads end
    // of file and fails for want of a path.
    _exit(127);
  }
  // With this end still open here, reads would not report end of file after the child exits.
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
  if (control) {
    close(control_fds[0]);
    control_fd_ = control_fds[1];
  }

  // The first line is the pseudo-terminal's path; give the program a few seconds for it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{out_fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    // One byte at a time, so nothing past the first newline is taken away from Collect.
    if (read(out_fd_, &c, 1) != 1) break;
    if (c == '\n') {
      path_ = line;
      break;
    }
    line += c;
  }
  if (path_.empty()) {
    Fail(kExitInternal, "READER",
         fmt::format("the software reader {} did not start (it printed '{}')", program, line));
  }
  collector_ = std::thread([this] { Collect(); });
}

ReaderProcess::~ReaderProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Collect returns only at the end of the pipe, so the join follows the kill, and out_fd_ is
  // closed after the thread has stopped reading it.
  if (collector_.joinable()) collector_.join();
  if (out_fd_ >= 0) close(out_fd_);
  if (control_fd_ >= 0) close(control_fd_);
}

void ReaderProcess::Collect() {
  char buf[512];
  while (true) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        // A line may span reads: "ab\ncd" followed by "ef\n" gives "ab" and "cdef".
        lines_.push_back(partial_);
        partial_.clear();
      } else {
        partial_ += buf[i];
      }
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void ReaderProcess::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::vector<std::string> ReaderProcess::Lines(int quiet_ms) {
  std::unique_lock lock(mutex_);
  std::size_t seen = lines_.size();
  // Each round compares the count before and after one wait: 3 then 5 waits again, 5 then 5
  // returns. The lines stay collected until Clear.
  while (!ended_) {
    changed_.wait_for(lock, std::chrono::milliseconds(quiet_ms));
    if (lines_.size() == seen) break;
    seen = lines_.size();
  }
  return lines_;
}

bool ReaderProcess::WaitForLine(const std::string& text, int limit_ms) {
  std::unique_lock lock(mutex_);
  bool found = false;
  // The condition is tested before the first wait, so a line already collected counts at once, as
  // does one that arrived just before the program ended.
  changed_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] {
    for (const std::string& line : lines_) found = found || line.find(text) != std::string::npos;
    return found || ended_;
  });
  return found;
}

bool ReaderProcess::Control(const std::string& line) {
  if (control_fd_ < 0) return false;
  const std::string text = line + "\n";
  return write(control_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace zelmar::tool
