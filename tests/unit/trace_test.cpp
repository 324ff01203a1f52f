// The line trace on the simulated line: codes masked, everything else shown, the file the
// user's alone. (The sink is set up once per process, so this is its only test here.) POSIX
// only: it makes its own directory and sets the environment.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "sim/sim_line.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_folder.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

std::string LineWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) return line;
  }
  return "";
}

TEST(LineTrace, MasksCodesAndShowsTheRest) {
  const test::TempFolder dir("zelmar-trace");
  ASSERT_TRUE(dir.Made());
  const std::string file = dir.Path("trace.txt");
  reader::Reader far(reader::CardType::kSle4442);
  sim::SimLine line("COM2", &far);
  ::setenv("ZELMAR_TRACE", file.c_str(), 1);
  const ReaderHandle handle = line.Open();
  ::unsetenv("ZELMAR_TRACE");
  ASSERT_NE(handle, -1);
  const unsigned char code[3] = {0x12, 0x34, 0x56};
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, code), -0xC5);  // wrong code; the card's is FF FF FF
  unsigned char data[4] = {};
  EXPECT_EQ(IC_Read(handle, 0x20, 4, data), 0);
  // A code changed as a plain write (1604) and one wiped first (102): each write frame says
  // it is secret, whatever the card makes of it.
  const unsigned char code1604[2] = {0xAB, 0xCD};
  IC_ChangePass_1604(handle, 0, code1604);
  const unsigned char code102[2] = {0x9A, 0xBC};
  IC_ChangePass_102(handle, code102);
  EXPECT_EQ(IC_ExitComm(handle), 0);

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  const std::string present = LineWith(t, "frame 'S'");
  EXPECT_NE(present.find("07 53 01 00 ** ** ** **"), std::string::npos) << t;
  EXPECT_NE(present.find("[** ** **]"), std::string::npos) << t;
  EXPECT_EQ(t.find("12 34 56"), std::string::npos) << t;
  EXPECT_NE(LineWith(t, "frame 'R' @0x0020 count 4").find("05 52 20 00 04 7B"), std::string::npos)
      << t;
  EXPECT_NE(LineWith(t, "response: ok, 4 bytes"), "") << t;
  EXPECT_EQ(t.find("AB CD"), std::string::npos) << t;
  EXPECT_EQ(t.find("9A BC"), std::string::npos) << t;
  EXPECT_EQ(t.find("0A 00 FF FF"), std::string::npos) << t;  // the 102's wipe
  EXPECT_NE(LineWith(t, "frame 'W' @0x000A").find("** **"), std::string::npos) << t;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A trace file the library cannot have: one line on standard error for the whole process,
// and every port goes on, untraced. Run in a fresh process of this program, since the
// process's trace is decided at its first traced port.
TEST(LineTrace, AFileThatCannotBeHadIsSaidOnceAndThePortsGoOnUntraced) {
  if (std::getenv("ZELMAR_TRACE_REFUSAL_RUN") != nullptr) {
    for (int i = 0; i < 2; ++i) {
      reader::Reader far(reader::CardType::kEeprom8);
      sim::SimLine line("COM3", &far);
      const ReaderHandle handle = line.Open();
      ASSERT_NE(handle, -1);
      unsigned char data[4] = {};
      EXPECT_EQ(IC_Read(handle, 0, 4, data), 0);
      EXPECT_EQ(IC_ExitComm(handle), 0);
    }
    return;
  }
  char dir[] = "/tmp/zelmar-trace-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string errors = std::string(dir) + "/stderr";
  const std::string link = std::string(dir) + "/trace";
  ASSERT_EQ(::symlink("/nowhere/trace", link.c_str()), 0);
  EXPECT_TRUE(test::PassesInAFreshProcess(
      "LineTrace.AFileThatCannotBeHad*",
      {{"ZELMAR_TRACE", link}, {"ZELMAR_TRACE_REFUSAL_RUN", "1"}}, "/dev/null", errors));
  std::ifstream in(errors);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "zelmar32: no line trace: ZELMAR_TRACE=" + link + ": it is a symbolic link");
  std::remove(errors.c_str());
  std::remove(link.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace zelmar
#endif
