// The zelmar-reader program on a real pseudo-terminal, reached through the library's own
// Linux serial layer: link round trips against every card model, with its fault switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "round_trips.h"
#include "serial_server.h"
#include "sim/reader_program.h"
#include "src/link/link.h"
#include "src/serial/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/terminal.h"
#include "zelmar32.h"

// POSIX leaves this declaration to the program; posix_spawn gets it so that the reader inherits
// the test's environment.
extern char** environ;

namespace zelmar {
namespace {

using e2e::Bytes;

// The program as these tests run it: --control lines, and the counters of its summary.
class ReaderProgram : public sim::ReaderProgram {
 public:
  explicit ReaderProgram(std::vector<std::string> args)
      : sim::ReaderProgram(ZELMAR_READER_PROGRAM, std::move(args)) {}

  // A line for --control, followed by `stats`: once the stats line is back, the reader has
  // acted on `line`. Returns the lines it printed before the stats.
  std::vector<std::string> Control(const std::string& line) {
    EXPECT_TRUE(Send(line + "\nstats\n"));
    std::vector<std::string> printed;
    for (std::string got = ReadLine(); !got.empty() && got.rfind("stats ", 0) != 0;
         got = ReadLine()) {
      printed.push_back(got);
    }
    return printed;
  }
  // A counter from the summary on standard error ("naks 1"), once the program has stopped.
  long Counter(const std::string& name) const {
    const std::string errors = Errors();
    const auto at = errors.find(name + " ");
    return at == std::string::npos
               ? -1
               : std::strtol(errors.c_str() + at + name.size() + 1, nullptr, 10);
  }
};

struct Port {
  explicit Port(const std::string& path) : handle(IC_InitCommDevice(path.c_str())) {}
  ~Port() {
    if (handle >= 0) IC_ExitComm(handle);
  }
  zelmar::Result Transact(const Bytes& frame) {
    return link::LinkTransact(handle, frame.data(), out);
  }
  zelmar::Result Send(const Bytes& frame) { return link::LinkSend(handle, frame.data()); }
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
  const test::TempFolder dir("reader-e2e-dir");
  ASSERT_TRUE(dir.Made());
  const std::string link = dir.Path("ttyREADER");
  const std::string image = dir.Path("card.json");
  {
    ReaderProgram program({"--card", "eeprom8", "--link", link, "--image", image});
    Port port(link);
    ASSERT_GE(port.handle, 0);
    EXPECT_EQ(port.Transact({0x06, 'W', 0x10, 0x00, 0xAB, 0xCD}), 2);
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
}

// Options the program cannot serve end it before it opens a terminal, with exit 2 and a line
// that names the problem; the same card in its own size is served.
using test::IsExclusive;

// A client that dies holding the port cannot give back the terminal's exclusive mode; the
// reader does, or only root could open it again. One that is alive keeps it.
TEST(ReaderProgram, GivesBackTheTerminalOfAClientThatDiedHoldingIt) {
  ReaderProgram reader({"--card", "sle4442"});
  ASSERT_FALSE(reader.Path().empty());
  int holding[2];
  ASSERT_EQ(::pipe(holding), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(holding[0]);
    const bool opened = IC_InitCommDevice(reader.Path().c_str()) != -1;
    const char word = opened ? 'y' : 'n';
    (void)!::write(holding[1], &word, 1);
    ::pause();  // killed holding the port, without IC_ExitComm
    _exit(0);
  }
  ::close(holding[1]);
  char word = 0;
  ASSERT_EQ(::read(holding[0], &word, 1), 1);
  ::close(holding[0]);
  ASSERT_EQ(word, 'y');
  // Alive, the client keeps the port. Each probe's close makes the reader look at once;
  // a moment later it still must have given nothing back.
  EXPECT_TRUE(IsExclusive(reader.Path()));
  EXPECT_EQ(IC_InitCommDevice(reader.Path().c_str()), -1);
  ::usleep(50000);
  EXPECT_TRUE(IsExclusive(reader.Path()));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (IsExclusive(reader.Path()) && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  EXPECT_FALSE(IsExclusive(reader.Path())) << "the dead client's exclusive mode stayed";
  Port port(reader.Path());
  ASSERT_NE(port.handle, -1);
  EXPECT_EQ(IC_Status(port.handle), 1);
}

TEST(ReaderProgram, RefusesOptionsItCannotServe) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"--nak", "-3"}, "--nak"},
      {{"--drop", "x"}, "--drop"},
      {{"--silent", "-2"}, "--silent"},
      {{"--tear-times", "0"}, "--tear-times"},
      {{"--card", "floppy"}, "unknown card type"},
      {{"--size", "512"}, "sle4442 card holds 256 bytes"},
      {{"--card", "sle4428", "--size", "0"}, "sle4428 card holds 1024 bytes"},
      {{"--card", "eeprom8", "--size", "0"}, "multiple of 8"},
      {{"--card", "eeprom32", "--size", "48"}, "multiple of 32"},
      {{"--card", "eeprom8", "--size", "65544"}, "to 65536"},
      {{"--card", "eeprom8", "--size", "99999999999"}, "to 65536"},
      {{"--card", "flash264", "--size", "1024"}, "--pages"},
      {{"--card", "flash264", "--pages", "65537"}, "1 to 65536"},
      {{"--card", "102", "--pages", "4"}, "--pages is for flash264"},
  };
  for (const Case& c : refused) {
    ReaderProgram program(c.args);
    EXPECT_EQ(program.Path(), "") << c.args[0];
    EXPECT_EQ(program.Stop(), 2) << c.args[0] << " " << c.args.back();
    EXPECT_NE(program.Errors().find(c.says), std::string::npos) << program.Errors();
  }
  const std::vector<std::string> served[] = {{"--card", "sle4442", "--size", "256"},
                                             {"--card", "eeprom8", "--size", "65536"},
                                             {"--card", "eeprom32", "--size", "32"},
                                             {"--card", "flash264", "--pages", "1"},
                                             {"--silent", "-1"},
                                             {"--nak", "0"}};
  for (const auto& args : served) {
    ReaderProgram program(args);
    EXPECT_EQ(program.Path().rfind("/dev/", 0), 0u)
        << args[1] << " " << args.back() << ": " << program.Errors();
    EXPECT_EQ(program.Stop(), 0);
  }
  ReaderProgram version({"--version"});
  EXPECT_EQ(version.Path(), std::string("zelmar-reader ") + ZELMAR32_VERSION_STRING);
}

// A card taken out with `remove` comes back, with what was written to it, with `insert`; a
// line the reader cannot follow gets an error line and changes nothing.
TEST(ReaderProgram, ControlWordsRemoveAndInsertTheCardAndRefuseWhatTheyCannotFollow) {
  ReaderProgram program({"--card", "eeprom8", "--control"});
  Port port(program.Path());
  ASSERT_GE(port.handle, 0);
  EXPECT_EQ(port.Transact({0x06, 'W', 0x10, 0x00, 0xAB, 0xCD}), 2);

  EXPECT_EQ(program.Control("remove"), std::vector<std::string>{});
  EXPECT_EQ(port.Transact({0x05, 'R', 0x10, 0x00, 0x02}), -0xC1);
  EXPECT_EQ(program.Control("remove"),
            std::vector<std::string>{"error no card in the reader: remove"});
  EXPECT_EQ(program.Control("insert"), std::vector<std::string>{});
  EXPECT_EQ(port.Transact({0x05, 'R', 0x10, 0x00, 0x02}), 2);
  EXPECT_EQ(port.Out(2), (Bytes{0xAB, 0xCD}));

  const std::pair<const char*, const char*> refused[] = {
      {"insert", "error a card is in the reader already: insert"},
      {"frobnicate 3", "error unknown control word: frobnicate 3"},
      {"nak -3", "error bad count: nak -3"},
      {"busy x", "error bad count: busy x"},
      {"tear -1", "error bad byte count: tear -1"},
      {"delay ready", "error bad delay, STEP:MS[:N]: delay ready"},
  };
  for (const auto& [line, answer] : refused) {
    EXPECT_EQ(program.Control(line), std::vector<std::string>{answer});
  }
  // None of them armed a fault: the next exchange goes through at once.
  EXPECT_EQ(port.Transact({0x05, 'R', 0x10, 0x00, 0x02}), 2);
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(program.Counter("naks"), 0);
}

// The reader's serial line offered on TCP by ser2net, as on the machine a reader is plugged
// into; the library reaches it by tcp://host:port.
TEST_P(EveryCard, RoundTripsThroughSer2net) {
  if (std::string(ZELMAR_SER2NET).empty()) GTEST_SKIP() << "ser2net is not installed";
  const CardCase& c = GetParam();
  const std::string link = std::string(ZELMAR_E2E_WORK_DIR) + "/ser2net-" + c.card + ".tty";
  std::vector<std::string> args{"--card", c.card, "--link", link};
  args.insert(args.end(), e2e::kFaultArgs.begin(), e2e::kFaultArgs.end());
  ReaderProgram program(args);
  ASSERT_FALSE(program.Path().empty());
  e2e::SerialServer server(ZELMAR_SER2NET, ZELMAR_E2E_WORK_DIR, link);
  ASSERT_TRUE(server.Running()) << server.Log();
  Port port(server.Name());
  ASSERT_GE(port.handle, 0) << server.Name();
  e2e::RunRoundTrips(port.handle, c);
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(program.Counter("naks"), 3) << c.card;
  EXPECT_EQ(program.Counter("requests"), program.Counter("frames") + 1) << c.card;
}

// The trace columns that both sides write alike: direction, bytes and text, without the
// timestamps of two different clocks.
std::vector<std::string> TraceColumns(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto ms = line.find(" ms  ");
    if (ms != std::string::npos) lines.push_back(line.substr(ms + 5));
  }
  return lines;
}

// Plain, and with the paths of a busy reader and of a 0xAA go-ahead. (A spoilt checksum or a
// refusal the reader names in its own words, which the library cannot know.)
TEST(LineTrace, OfOneReadMatchesTheReadersOwnTrace) {
  const std::string file = std::string(ZELMAR_E2E_WORK_DIR) + "/line-trace.txt";
  const std::vector<std::vector<std::string>> faults{{}, {"--busy", "1"}, {"--go-ahead-aa", "1"}};
  std::remove(file.c_str());
  for (const auto& fault : faults) {
    std::vector<std::string> args{"--card", "eeprom8", "--trace"};
    args.insert(args.end(), fault.begin(), fault.end());
    ReaderProgram program(args);
    ASSERT_FALSE(program.Path().empty());
    // One trace file for the process: emptied for each case (the user's alone, as the
    // library takes it), written at its end.
    ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::setenv("ZELMAR_TRACE", file.c_str(), 1);
    const ReaderHandle handle = IC_InitCommDevice(program.Path().c_str());
    ::unsetenv("ZELMAR_TRACE");  // the ports of the other tests go untraced
    ASSERT_NE(handle, -1);
    unsigned char data[16] = {};
    EXPECT_EQ(IC_Read(handle, 0x20, 16, data), 0);
    EXPECT_EQ(IC_ExitComm(handle), 0);

    const std::vector<std::string> reader = TraceColumns(program.Output());
    std::ifstream in(file);
    std::stringstream host;
    host << in.rdbuf();
    ASSERT_FALSE(reader.empty());
    EXPECT_EQ(TraceColumns(host.str()), reader) << host.str();
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace zelmar
