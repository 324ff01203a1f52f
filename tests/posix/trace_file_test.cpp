// The trace file's rules against files planted at its path: only a new file, or a regular
// file of this user that nobody else may touch, takes the trace; a refusal creates, changes
// and blocks on nothing, and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "src/serial/trace_file.h"

namespace zelmar {
namespace {

// A regular file's content; nothing for anything else (reading a FIFO would wait).
std::string Content(const std::string& path) {
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return "";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Put(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TraceFile, TakesOnlyANewFileOrOneOfTheUsersAlone) {
  char dir[] = "/tmp/zelmar-trace-file-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  const mode_t oldMask = ::umask(0);  // the new file's mode is the library's own choice
  const std::string target = d + "/target";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::string path;
    std::function<void()> plant;
    bool opens;
    const char* reason;  // a part of it
  } cases[] = {
      {"new file", d + "/new", [] {}, true, ""},
      {"own file, 0600", d + "/own", [&] { Put(d + "/own", "before\n", 0600); }, true, ""},
      {"own file, 0644", d + "/open", [&] { Put(d + "/open", "before\n", 0644); }, false,
       "others may read"},
      {"own file, 0620", d + "/group", [&] { Put(d + "/group", "before\n", 0620); }, false,
       "others may read"},
      {"link to own file", d + "/link",
       [&] { ASSERT_EQ(::symlink(target.c_str(), (d + "/link").c_str()), 0); }, false,
       "symbolic link"},
      {"dangling link", d + "/dangling",
       [&] { ASSERT_EQ(::symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str()), 0); }, false,
       "symbolic link"},
      {"FIFO nobody reads", d + "/fifo", [&] { ::mkfifo((d + "/fifo").c_str(), 0600); }, false,
       "FIFO"},
      {"device", "/dev/null", [] {}, false, "device"},
      {"folder", d, [] {}, false, ""},
      {"missing folder", d + "/no/such/trace", [] {}, false, "No such file"},
      {"another user's file", d + "/theirs",
       [&] {
         Put(d + "/theirs", "before\n", 0600);
         if (root) {
           EXPECT_EQ(::chown((d + "/theirs").c_str(), 1000, 1000), 0);
         }
       },
       !root, "another user"},
  };
  Put(target, "target\n", 0600);
  for (const auto& c : cases) {
    c.plant();
    const std::string before = Content(c.path);
    std::string reason;
    std::FILE* file = serial::OpenTraceFile(c.path.c_str(), reason);
    EXPECT_EQ(file != nullptr, c.opens) << c.what << ": " << reason;
    if (file != nullptr) {
      std::fputs("trace\n", file);
      std::fclose(file);
      EXPECT_EQ(Content(c.path), before + "trace\n") << c.what;  // appended
      EXPECT_EQ(Mode(c.path), 0600u) << c.what;
    } else {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
      EXPECT_FALSE(reason.empty()) << c.what;
    }
  }
  // Nothing reached what the links point at, or made the dangling link's target.
  EXPECT_EQ(Content(target), "target\n");
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(d + "/nowhere"));
  EXPECT_EQ(Mode(d + "/open"), 0644u);
  EXPECT_EQ(Content(d + "/open"), "before\n");

  // A FIFO someone reads: refused all the same, and the reader gets nothing.
  const int reader = ::open((d + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string reason;
  EXPECT_EQ(serial::OpenTraceFile((d + "/fifo").c_str(), reason), nullptr);
  EXPECT_NE(reason.find("FIFO"), std::string::npos) << reason;
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  ::umask(oldMask);
  std::filesystem::remove_all(d);
}

}  // namespace
}  // namespace zelmar
