// The zelmar-reader program on a real pseudo-terminal, reached through the library's own
// Linux serial layer: link round trips against every card model, with its fault switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "round_trips.h"
#include "src/link/link.h"
#include "src/link/serial_port.h"
#include "zelmar32.h"

// POSIX leaves this declaration to the program; posix_spawn gets it so that the reader inherits
// the test's environment.
extern char** environ;

namespace zelmar {
namespace {

using e2e::Bytes;

// The program, started with some arguments; stopped with SIGTERM.
class ReaderProgram {
 public:
  // Returns once the program has printed its first line, so a test can open the terminal straight
  // away. If the start fails, the path stays empty, which callers can assert on.
  explicit ReaderProgram(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    char errName[] = "/tmp/reader-e2e-XXXXXX";
    // Standard error goes to a file whose name is removed at once; it lives as long as a
    // descriptor is open. Unlike a pipe, it cannot fill up and block the program while nobody
    // reads.
    errFd_ = ::mkstemp(errName);
    ::unlink(errName);
    args.insert(args.begin(), ZELMAR_READER_PROGRAM);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change between this loop and
    // the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made in the child does not carry close-on-exec, so standard output survives
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, a program that dies early gives end of file here instead
    // of a wait for the time-out.
    out_ = out[0];
    // The first line is the terminal's path.
    std::string line;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      char c = 0;
      // Reads byte by byte to stop exactly at the newline. The five seconds apply to each byte,
      // not to the whole line.
      if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    path_ = line;
  }
  ~ReaderProgram() {
    Stop();
    if (out_ >= 0) ::close(out_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  const std::string& Path() const { return path_; }

  // Stops the program; its exit status and what it wrote on standard error.
  int Stop() {
    // Makes a second call, such as the destructor's, return the saved status. It also keeps kill
    // from getting -1, which would signal every process the test may signal.
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A program killed by the signal gives -1, so an expected 0 means that it handled SIGTERM and
    // exited by itself.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[4096];
    // The child shares this descriptor's file offset, which its writing has moved to the end;
    // pread at 0 reads from the start regardless. Waiting for the exit first makes the summary
    // complete.
    const ssize_t n = ::pread(errFd_, buffer, sizeof buffer, 0);
    if (n > 0) errors_.assign(buffer, static_cast<std::size_t>(n));
    return status_;
  }
  // A counter from the summary on standard error ("naks 1").
  long Counter(const std::string& name) const {
    // For "naks 1" the number starts five characters after the match: the name and one space.
    // Before Stop has run, errors_ is empty and the result is -1.
    const auto at = errors_.find(name + " ");
    return at == std::string::npos ? -1 : std::strtol(errors_.c_str() + at + name.size() + 1, nullptr, 10);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int errFd_ = -1;
  int status_ = -1;
  std::string path_;
  std::string errors_;
};

// Tests declare it after the ReaderProgram, so it is destroyed first and the handle closes before
// the program's destructor runs.
struct Port {
  explicit Port(const std::string& path) : handle(IC_InitCommDevice(path.c_str())) {}
  ~Port() {
    if (handle >= 0) IC_ExitComm(handle);
  }
  link::Result Transact(const Bytes& frame) { return link::LinkTransact(handle, frame.data(), out); }
  link::Result Send(const Bytes& frame) { return link::LinkSend(handle, frame.data()); }
  Bytes Out(std::size_t n) const { return Bytes(out, out + n); }
  ReaderHandle handle;
  std::uint8_t out[256] = {};
};

using e2e::CardCase;

class EveryCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(EveryCard, RoundTripsWithABusyPauseAndNakRetries) {
  const CardCase& c = GetParam();
  std::vector<std::string> args{"--card", c.card};
  args.insert(args.end(), e2e::kFaultArgs.begin(), e2e::kFaultArgs.end());
  ReaderProgram program(args);
  ASSERT_FALSE(program.Path().empty());
  Port port(program.Path());
  ASSERT_GE(port.handle, 0);
  e2e::RunRoundTrips(port.handle, c);
  // Stop has to come before the counters, as it is what collects the summary.
  EXPECT_EQ(program.Stop(), 0);
  // Two NAKs in the read that fails and one in the read that recovers.
  EXPECT_EQ(program.Counter("naks"), 3) << c.card;
  EXPECT_EQ(program.Counter("lost acks"), 0) << c.card;
  // The request answered busy is the one that no frame followed.
  EXPECT_EQ(program.Counter("requests"), program.Counter("frames") + 1) << c.card;
}

INSTANTIATE_TEST_SUITE_P(Reader, EveryCard, ::testing::ValuesIn(e2e::kCards),
                         [](const auto& p) { return std::string("card_") + p.param.card; });

TEST(ReaderProgram, RefusalAndWrongTypeReachTheHostNegated) {
  ReaderProgram program({"--card", "sle4442", "--refuse", "1"});
  Port port(program.Path());
  ASSERT_GE(port.handle, 0);
  // The leading 5 counts the four bytes after it plus the checksum that the link adds. The single
  // refusal is used up here, so the next command gets through.
  EXPECT_EQ(port.Transact({0x05, 'R', 0x00, 0x00, 0x01}), -0xE4);
  EXPECT_EQ(port.Send({0x03, 'T', 0x06}), 0);
  // The card is still an SLE4442 but type 0x06 is selected; selecting 0x01 below makes the same
  // read work again.
  EXPECT_EQ(port.Transact({0x05, 'R', 0x00, 0x00, 0x01}), -0xC2);
  EXPECT_EQ(port.Send({0x03, 'T', 0x01}), 0);
  EXPECT_EQ(port.Transact({0x05, 'R', 0x00, 0x00, 0x01}), 1);
}

TEST(ReaderProgram, KeepsALinkAndSavesTheImage) {
  char dir[] = "/tmp/reader-e2e-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyREADER";
  const std::string image = std::string(dir) + "/card.json";
  {
    ReaderProgram program({"--card", "eeprom8", "--link", link, "--image", image});
    Port port(link);
    ASSERT_GE(port.handle, 0);
    EXPECT_EQ(port.Transact({0x06, 'W', 0x10, 0x00, 0xAB, 0xCD}), 2);
    // Stopped by hand, so that the exit status and the vanished link can be checked before the
    // next run reuses both paths.
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);  // the link is gone with the program
  }
  {
    // The card is the same in the next run.
    ReaderProgram program({"--image", image, "--link", link});
    Port port(link);
    ASSERT_GE(port.handle, 0);
    EXPECT_EQ(port.Transact({0x05, 'R', 0x10, 0x00, 0x02}), 2);
    EXPECT_EQ(port.Out(2), (Bytes{0xAB, 0xCD}));
  }
  struct stat info {};
  ASSERT_EQ(::stat(image.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the card's codes
  std::ifstream in(image);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"card\": \"eeprom8\""), std::string::npos) << text.str();
  // The image goes first because rmdir removes only an empty directory.
  std::remove(image.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace zelmar
