// Runs tests of this program again in a process of their own, for what is decided once per
// process (the library's line trace is set up at the first traced port). POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zelmar::test {

// Runs the tests `filter` names in a fresh process of this program with `env` added, its
// standard output to `outPath` and its standard error to `errPath` (the same path takes
// both). True when they ran and passed.
inline bool PassesInAFreshProcess(const std::string& filter,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  const std::string& outPath, const std::string& errPath) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        errPath == outPath ? out : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const std::string option = "--gtest_filter=" + filter;
    ::execl("/proc/self/exe", "tests", option.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zelmar::test
