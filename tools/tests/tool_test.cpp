// zelmar as a user runs it: a separate process against the software reader program on a
// pseudo-terminal, checked by its output and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "zelmar/card_profiles.h"
#include "zelmar/numbers.h"
#include "zelmar/results.h"
#include "zelmar/secrets.h"
#include "zelmar/spawn.h"
#include "zelmar/ui.h"
#include "zelmar32.h"

namespace zelmar::tool {
namespace {

// What one run of the tool left behind. rc is the exit code, or 128 plus the signal number when a
// signal ended the tool; it stays at -1 until RunTool has waited for the process.
struct Ran {
  int rc = -1;
  std::string out, err;
};

// An unset variable and an empty one both come back as "", so callers can test with empty(), and
// no std::string is built from a null pointer.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

using test::TempFolder;

// Runs the tool with `args`, feeding `input` on stdin, with `env` (NAME=value) added to the
// environment; stdout and stderr are kept apart.
Ran RunTool(const std::vector<std::string>& args, const std::string& input = "",
            const std::vector<std::string>& env = {}) {
  // A tool that fails before it reads its input closes the pipe under our write: that must be
  // a failed write here, not the death of the test program.
  static const bool kPipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  // The ignored signal holds for the whole test process and outlives this call. An ignored signal
  // also stays ignored across exec, hence the reset to SIG_DFL in the child below.
  EXPECT_TRUE(kPipeIgnored);
  int in[2], out[2], err[2];
  // Close-on-exec matters most for the write end of `in`: a copy left open in the tool would keep
  // its own standard input from ending. dup2 clears the flag on its copies, so of these pipes the
  // tool keeps just descriptors 0, 1 and 2.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  // execve does no PATH search, so ZELMAR_TOOL has to be the path of the program. When it is
  // unset, execve fails on the empty name and the run ends with 127.
  std::vector<std::string> all{Env("ZELMAR_TOOL")};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of `all`, so `all` must not grow or change between here and
  // execve; the same holds for env_all and envp. Both arrays are built before the fork, which
  // leaves the child little to do but dup2 and execve.
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // getenv takes the first match, so a ZELMAR_TRACE passed by a test wins over one inherited from
  // the shell.
  std::vector<std::string> env_all = env;
  for (char** e = environ; *e != nullptr; ++e) env_all.push_back(*e);  // the first one counts
  std::vector<char*> envp;
  for (std::string& e : env_all) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);  // the tool as a user runs it
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit, not exit: the child must not run the test program's exit handlers or flush its copy
    // of unwritten output, which would then appear twice. 127 is also what a shell reports for a
    // command it cannot run.
    _exit(127);
  }
  // The parent has to drop the child's ends: as long as it held the write ends of out and err
  // itself, the reads below would not come to an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  (void)!write(in[1], input.data(), input.size());
  // Closing ends the input, so a tool that asks for more lines than `input` holds sees end of file
  // instead of waiting. The input is written in one go before any output is read, so it should
  // stay well below what a pipe holds, as the few bytes used here do.
  close(in[1]);
  Ran r;
  // Both pipes are drained in one loop: reading one to its end first could leave the tool blocked
  // on the other once that was full. The 60 s start anew with each poll, so they limit a silence,
  // not the whole run.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A pipe whose write end is closed and which holds nothing more reports POLLHUP without
      // POLLIN. Testing for POLLIN alone would miss the end, and the loop would spin.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe drops out while the other is still
        // read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The shell's convention: a tool ended by SIGTERM (15) gives 143.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

nlohmann::json Json(const Ran& r) {
  // The false turns exceptions off: text that is not JSON gives a discarded value, and so a failed
  // expectation showing the output. The parser also refuses anything after the first value, so
  // this checks that standard output holds one document and nothing else.
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  return doc;
}

// A wrong command line must give kExitUsage although the device is missing too, which shows that
// the arguments are checked first. --port n means COM(n+1), so 255 is COM256, the last one
// allowed, and 256 and COM257 are refused. The limits for the 4406 belong together: 37448 is the
// full counter, and 37448 - 4096 = 33352 is the most that can be left after the fuse bit is
// cleared.
TEST(ToolWithoutReader, PortFailuresSayWhatHappenedAndExitByClass) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string says;
  } cases[] = {
      {{"--device", "/nonexistent/ttyX", "status"},
       kExitPort,
       "IC_InitCommDevice (-1): cannot open /nonexistent/ttyX: does not exist; check the name"},
      {{"--device", "/dev/null", "status"},
       kExitPort,
       "cannot open /dev/null: not a serial device (a terminal)"},
      {{"--port", "/dev/ttyS0", "status"},
       kExitUsage,
       "a device path or tcp://host:port goes with --device /dev/ttyS0"},
      {{"-p", "tcp://till-4:7000", "status"}, kExitUsage, "goes with --device tcp://till-4:7000"},
      {{"-c", "4406", "-d", "/nonexistent/ttyX", "deduct", "40000"},
       kExitUsage,
       "AMOUNT must be a number from 0 to 37448: the most a 4406 card holds"},
      {{"-c", "4406", "-d", "/nonexistent/ttyX", "personalise", "33353", "--yes"},
       kExitUsage,
       "VALUE must be a number from 0 to 33352: clearing the fuse bit takes 4096"},
      {{"-c", "eeprom8", "-d", "/nonexistent/ttyX", "--json", "read", "0", "4", "--out", "-"},
       kExitUsage,
       "--out - and --json would both write to standard output"},
      {{"-c", "sle4442", "-d", "/nonexistent/ttyX", "write", "0", "--in", "-", "--present"},
       kExitUsage,
       "--in - takes standard input for the bytes; give the code"},
      {{"encrypt", "--in", "-", "--out", "/dev/null"},
       kExitUsage,
       "--in - takes standard input for the bytes; give the code or key"},
      {{"-d", "/nonexistent/ttyX", "--wait", "3601", "status"}, kExitUsage, "--wait"},
      {{"--port", "COM257", "status"}, kExitUsage, "'COM257' is not a port: give COM1 to COM256"},
      {{"--port", "COM0", "status"}, kExitUsage, "'COM0' is not a port"},
      {{"--port", "256", "status"}, kExitUsage, "'256' is not a port"},
      {{"--port", "-1", "status"}, kExitUsage, "is not a port"},
      // COM1 to COM20 (0 to 19) open through IC_InitComm, the ports above them by name.
      {{"--port", "19", "status"}, kExitPort, "IC_InitComm (-1): cannot open COM20: /dev/ttyS19"},
      {{"--port", "COM21", "status"},
       kExitPort,
       "IC_InitCommDevice (-1): cannot open COM21: /dev/ttyS20"},
      {{"--port", "255", "status"},
       kExitPort,
       "IC_InitCommDevice (-1): cannot open COM256: /dev/ttyS255"},
      {{"status"}, kExitUsage, "no reader given"},
      {{"--device", "/nonexistent/ttyX", "--card", "floppy", "dump"},
       kExitUsage,
       "unknown card type 'floppy'"},
  };
  for (const Case& c : cases) {
    Ran r = RunTool(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // rfind with position 0 can match at the start and nowhere else, so this asks whether the
    // first message begins with the tool's name, without searching the rest.
    EXPECT_EQ(r.err.rfind("zelmar: ", 0), 0u) << r.err;
  }
}

// The rules the tool knows are said before the reader is opened: the device here does not exist,
// so any call to the library would fail on the port instead.
TEST(ToolWithoutReader, CardRulesAreCheckedBeforeTheReaderIsOpened) {
  // The folder goes away with this object, so it has to live until the last run below is over.
  const TempFolder folder("zelmar-rules");
  ASSERT_TRUE(folder.Made());
  const std::string odd = folder.Path("odd"), dir = folder.Root();
  {
    // The inner block closes the stream, and so writes the bytes out, before the tool reads the
    // file. Five bytes are deliberately no multiple of the cipher's block of 8.
    std::ofstream out(odd, std::ios::binary);
    out << "hello";
  }
  // `never` is the text that would show the wrong path was taken: IC_ERR_PARAM if the library had
  // to refuse the arguments, "cannot open" if the port was tried first. The erase hints widen the
  // range to even bounds: 1 3 covers bytes 1 to 3, so the hint is 0 4; 2 3 covers 2 to 4, so it is
  // 2 4.
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string says, never;
  } cases[] = {
      {{"--card", "102", "erase", "1", "3"},
       kExitUsage,
       "the address and the count must both be even (got 1 and 3); erase 0 4",
       "IC_ERR_PARAM"},
      {{"--card", "102", "erase", "2", "3"},
       kExitUsage,
       "must both be even (got 2 and 3); erase 2 4",
       "IC_ERR_PARAM"},
      {{"--card", "102", "erase", "0", "196"},
       kExitUsage,
       "a 102 card erases at most 178 bytes at once",
       "IC_ERR_PARAM"},
      {{"--card", "1604", "code", "check", "--selector", "7"},
       kExitUsage,
       "--selector takes 0-4, 11-14 for a 1604 card; 7 is not one of them",
       "IC_ERR_PARAM"},
      {{"--card", "1604", "code", "check", "--selector", "15"},
       kExitUsage,
       "--selector takes 0-4, 11-14",
       "IC_ERR_PARAM"},
      {{"--card", "1604", "counter", "--selector", "3"},
       kExitUsage,
       "the code of selector 3 of a 1604 card has no error counter",
       "IC_ERR_PARAM"},
      {{"--card", "sle4442", "code", "check", "--zone", "1"},
       kExitUsage,
       "--zone is for the 102 card",
       "cannot open"},
      {{"--card", "102", "code", "check", "--selector", "1"},
       kExitUsage,
       "--selector is for the 1604 card",
       "cannot open"},
      {{"--card", "4406", "code", "change"},
       kExitUsage,
       "the 4406 card's code cannot be changed",
       "cannot open"},
      {{"--card", "eeprom8", "code", "check"},
       kExitUsage,
       "a eeprom8 card has no code",
       "cannot open"},
      {{"--card", "4406", "write", "0", "--hex", "00"},
       kExitUsage,
       "deduct or personalise, not write",
       "cannot open"},
      {{"--card", "102", "protect", "0", "2", "--yes"},
       kExitUsage,
       "a 102 card has no protection flags",
       "cannot open"},
      {{"--card", "sle4442", "value"}, kExitUsage, "for the 4406 counter card", "cannot open"},
      {{"--card", "sle4442", "read", "250", "10"},
       kExitUsage,
       "past the end of a sle4442 card",
       "cannot open"},
      // Ciphertext comes in whole blocks: --pad is no way out of a cut file.
      {{"decrypt", "--pad", "--in", odd, "--out", odd + ".out"},
       kExitUsage,
       "not a whole encrypted file",
       "use --pad"},
      {{"decrypt", "--in", odd, "--out", odd + ".out"},
       kExitUsage,
       "not a multiple of 8",
       "use --pad"},
      {{"encrypt", "--in", odd, "--out", odd + ".out"},
       kExitUsage,
       "use --pad to pad it",
       "not a whole"},
      // A directory is said to be one, not taken for a readable file without the line.
      {{"--card", "sle4442", "code", "check", "--code-file", dir},
       kExitFile,
       "is a directory",
       "chmod"},
      {{"encrypt", "--in", odd, "--out", odd + ".out", "--pad", "--key-file", dir},
       kExitFile,
       "is a directory",
       "has no line"},
  };
  for (const Case& c : cases) {
    // The missing device is given to the encrypt and decrypt rows as well; their errors are about
    // files and keys, so it must not come up there.
    std::vector<std::string> args{"--device", "/nonexistent/ttyX"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = RunTool(args);
    EXPECT_EQ(r.rc, c.rc) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
  }
}

// Every row of the card table holds together: what a command asks of it is there.
TEST(ToolCards, EveryProfileHoldsTogether) {
  std::vector<std::string> names;
  std::string list = CardNames();
  // Splits the list at ", ". For the last name find gives npos, which min turns into the list's
  // size; `at` then lands two past the end and stops the loop. With "a, b" the pieces start at 0
  // and 3, and `at` ends at 6. An empty list would give one empty name, which the count below
  // catches.
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(", ", at), list.size());
    names.push_back(list.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(names.size(), 8u) << list;
  std::vector<int> types;
  for (const std::string& name : names) {
    const CardProfile& card = FindCard(name);
    SCOPED_TRACE(name);
    // The addresses are compared, not the contents: the name with a capital first letter must lead
    // to the very same row. Names that start with a digit are unchanged by toupper and pass
    // trivially.
    EXPECT_EQ(
        &FindCard(std::string(name).replace(0, 1, 1, static_cast<char>(std::toupper(name[0])))),
        &card);
    types.push_back(card.type);
    EXPECT_GT(card.size, 0);
    EXPECT_TRUE(card.page > 0 || card.read_piece > 0);
    if (card.write != nullptr || card.page > 0) {
      EXPECT_GT(card.write_piece, 0);
    }
    // From here on the checks pair each function pointer with the data it works on. A row with one
    // but not the other would let a command start on a card that cannot finish it, or refuse one
    // that could.
    EXPECT_EQ(card.present == nullptr, card.codes.empty());
    // An option to choose a code makes sense just where there is more than one; a card with a
    // single code uses key 0 without asking.
    EXPECT_EQ(card.code_option != nullptr, card.codes.size() > 1);
    if (!card.codes.empty()) {  // the default code
      EXPECT_NE(FindCode(card, 0), nullptr);
    }
    bool counted = false;
    for (const CardCode& code : card.codes) {
      EXPECT_GT(code.length, 0);
      counted = counted || HasCounter(code);
      // `after` is the key of the code that must be presented first, negative when there is none.
      // A key that leads nowhere would leave the zone's code impossible to present.
      if (code.after >= 0) {
        EXPECT_NE(FindCode(card, code.after), nullptr) << code.key;
      }
    }
    // One code with an error counter is enough for the card to need a way to read attempts, and a
    // card without such a code must not offer one.
    EXPECT_EQ(counted, card.attempts != nullptr);
    EXPECT_EQ(card.attempts != nullptr, card.attempts_full > 0);
    EXPECT_EQ(card.protect != nullptr, card.flagged > 0);
    EXPECT_EQ(card.read_flags != nullptr, card.flag_reach > 0);
    if (card.read_flags != nullptr) {
      EXPECT_GT(card.flag_piece, 0);
    }
    if (card.erase != nullptr) {
      // The largest erase has to be a multiple of the step, or the stated limit would itself be
      // refused as uneven.
      EXPECT_EQ(card.erase_most % card.erase_step, 0);
    }
  }
  // The numbers IC_InitType sends, one per type.
  EXPECT_EQ(types,
            (std::vector<int>{IC_CARD_SLE4442, IC_CARD_SLE4428, IC_CARD_102, IC_CARD_1604,
                              IC_CARD_4406, IC_CARD_EEPROM8, IC_CARD_EEPROM32, IC_CARD_FLASH264}));
}

TEST(ToolCards, CodesOfThe1604AndThe102) {
  const CardProfile& c1604 = FindCard("1604");
  // The keys are shown with runs joined, so this string and the gaps tested next describe the same
  // set from both sides: 5 to 10 lie between the two runs, and -1 and 15 just outside them.
  EXPECT_EQ(CodeKeys(c1604), "0-4, 11-14");
  for (int key : {-1, 5, 6, 7, 8, 9, 10, 15}) EXPECT_EQ(FindCode(c1604, key), nullptr) << key;
  // selector, has an error counter, taken only after selector 0
  const struct {
    int key;
    bool counter, after_0;
  } codes[] = {
      {0, true, false}, {1, true, true},  {2, false, true}, {3, false, true}, {4, false, true},
      {11, true, true}, {12, true, true}, {13, true, true}, {14, true, true},
  };
  for (const auto& c : codes) {
    const CardCode* code = FindCode(c1604, c.key);
    ASSERT_NE(code, nullptr) << c.key;
    EXPECT_EQ(code->length, 2) << c.key;
    EXPECT_EQ(HasCounter(*code), c.counter) << c.key;
    // -1 stands for "no other code first"; among the codes of this card that is true of selector 0
    // alone.
    EXPECT_EQ(code->after, c.after_0 ? 0 : -1) << c.key;
  }
  const CardProfile& c102 = FindCard("102");
  const struct { int zone, bytes; } lengths[] = {{0, 2}, {1, 6}, {2, 4}};
  for (const auto& l : lengths) {
    const CardCode* code = FindCode(c102, l.zone);
    ASSERT_NE(code, nullptr) << l.zone;
    EXPECT_EQ(code->length, l.bytes) << l.zone;
  }
  // These names go into the messages for an option used with the wrong card, so each option must
  // belong to exactly the card shown.
  EXPECT_EQ(CardsTakingOption("--selector"), "1604");
  EXPECT_EQ(CardsTakingOption("--zone"), "102");
}

// The table sits on both sides of each rule: 178 bytes pass and 180 do not, although both are
// even; an odd address, an odd count and both together are refused. The optional holds the
// refusal's text, so no value means the erase may go ahead.
TEST(ToolCards, The102EraseTakesEvenAddressesAndLengths) {
  const CardProfile& c102 = FindCard("102");
  const struct {
    int address, count;
    bool refused;
  } cases[] = {
      {0, 2, false}, {20, 178, false}, {0, 180, true}, {1, 2, true}, {0, 3, true}, {21, 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EraseRefusal(c102, c.address, c.count).has_value(), c.refused)
        << c.address << " " << c.count;
  }
  EXPECT_FALSE(EraseRefusal(FindCard("sle4442"), 1, 3).has_value());  // erased by writing FF
}

// The notice of a wait: on a terminal once the delay has passed, taken back when the call
// returns; never on anything else, nor when the call returns first.
TEST(ToolWaitNotice, SaysItWaitsOnlyOnATerminalAndOnlyWhenTheCallTakes) {
  std::mutex mutex;
  std::condition_variable said_changed;
  std::vector<std::string> said;
  // The notice calls this from a thread of its own, so `said` is guarded by the mutex, and each
  // text wakes the test waiting below.
  auto say = [&](const std::string& text) {
    const std::lock_guard lock(mutex);
    said.push_back(text);
    said_changed.notify_all();
  };
  {
    const WaitNotice notice("COM3", true, std::chrono::milliseconds(0), say);
    // The lock is declared after the notice and so is released before the notice is destroyed.
    // That order is needed: on its way out the notice calls `say` once more to clear the line, and
    // `say` takes the same mutex, so with the two lines swapped the test would hang.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        said_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !said.empty(); }));
  }
  // The second text is a carriage return and the terminal's "erase to end of line", which takes
  // the notice off the screen without starting a new line.
  EXPECT_EQ(said, (std::vector<std::string>{"waiting for the reader on COM3...", "\r\033[K"}));
  said.clear();
  // Armed tells whether a notice could come at all; off a terminal it must be false even with no
  // delay to wait for.
  EXPECT_FALSE(WaitNotice("COM3", false, std::chrono::milliseconds(0), say).Armed());
  // A call that returns within the delay: the notice's thread is released at once, not after
  // the hour (the 30 s only keep a broken notice from hanging the test).
  std::promise<void> returned;
  std::future<void> ended = returned.get_future();
  // The thread is detached because a join, or the future of std::async, would itself wait for a
  // notice that does not end. The promise moves into the thread, and the future stays here to be
  // waited on with a limit.
  std::thread([returned = std::move(returned), say]() mutable {
    { const WaitNotice notice("COM3", true, std::chrono::hours(1), say); }
    // Set after the inner block has closed, so the future becomes ready once the notice's
    // destructor has returned, which is what is being timed.
    returned.set_value();
  }).detach();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Nothing at all may have been said, not even the text that clears the line: there was no notice
  // to take back.
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(said.empty());
}

TEST(ToolWithoutReader, JsonFailureNamesTheCodeAndTheExit) {
  Ran r = RunTool({"--json", "--device", "/nonexistent/ttyX", "status"});
  EXPECT_EQ(r.rc, kExitPort);
  nlohmann::json doc = Json(r);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"]["name"], "PORT_UNAVAILABLE");
  EXPECT_EQ(doc["error"]["code"], -1);
  // The exit code is in the document as well as in the process status, and the two must agree.
  EXPECT_EQ(doc["error"]["exit"], kExitPort);
  EXPECT_TRUE(doc["error"]["message"].is_string());
}

// Every failure gives one JSON object with --json, argument errors included; a failure the
// tool found itself carries no library code (null, never 0, which reads as success).
TEST(ToolWithoutReader, JsonErrorObjectForEveryFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    int exit;
    std::string says;
  } cases[] = {
      {{"read", "0x40"}, "USAGE", kExitUsage, "COUNT is required"},
      {{"--device", "/dev/null", "frobnicate"},
       "USAGE",
       kExitUsage,
       "unknown command 'frobnicate'"},
      {{}, "USAGE", kExitUsage, "subcommand is required"},
      {{"--frobnicate", "status"}, "USAGE", kExitUsage, "--frobnicate"},
      {{"--port", "COM257", "status"}, "USAGE", kExitUsage, "'COM257' is not a port"},
      {{"encrypt", "--in", "/nonexistent/in", "--out", "/nonexistent/out"},
       "FILE",
       kExitFile,
       "/nonexistent/in"},
  };
  for (const Case& c : cases) {
    // --json comes first so that it is already given when the rest of the line turns out to be
    // wrong, as with an unknown option or no command at all.
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each row gets a valid key on standard input. The encrypt row needs it to get as far as its
    // missing input file; the other rows leave it unread.
    Ran r = RunTool(args, "0123456789ABCDEF\n");
    EXPECT_EQ(r.rc, c.exit) << r.err;
    nlohmann::json doc = Json(r);
    EXPECT_EQ(doc["ok"], false) << r.out;
    EXPECT_EQ(doc["error"]["name"], c.name) << r.out;
    EXPECT_TRUE(doc["error"]["code"].is_null()) << r.out;
    EXPECT_EQ(doc["error"]["exit"], c.exit) << r.out;
    EXPECT_NE(doc["error"]["message"].get<std::string>().find(c.says), std::string::npos) << r.out;
  }
  // Without --json the unknown command is named on stderr, not taken for a missing one.
  Ran plain = RunTool({"frobnicate"});
  EXPECT_EQ(plain.rc, kExitUsage);
  EXPECT_EQ(plain.out, "");
  EXPECT_NE(plain.err.find("unknown command 'frobnicate'"), std::string::npos) << plain.err;
}

TEST(ToolWithoutReader, VersionIsTheLibrarysRelease) {
  // The whole output is compared, so both spellings print a single line and nothing around it.
  for (const char* flag : {"--version", "-V"}) {
    Ran r = RunTool({flag});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, std::string("zelmar ") + ZELMAR32_VERSION_STRING + "\n");
  }
  Ran json = RunTool({"--json", "--version"});
  EXPECT_EQ(json.rc, 0);
  EXPECT_EQ(Json(json)["version"], ZELMAR32_VERSION_STRING);
  EXPECT_EQ(Json(json)["ok"], true);
}

// `zelmar codes` lists the tool's own failures beside the library's results, in text and JSON.
TEST(ToolWithoutReader, CodesListTheToolsOwnFailuresToo) {
  Ran text = RunTool({"codes"});
  nlohmann::json doc = Json(RunTool({"--json", "codes"}));
  for (const char* name :
       {"USAGE", "PORT_UNAVAILABLE", "FILE", "BALANCE", "LAST_ATTEMPT", "CARD_LOCKED", "WRONG_CODE",
        "VERIFY", "PROTECTED", "NO_CARD", "INTERNAL", "IC_ERR_FAIL", "READER_NEED_CODE"}) {
    // The newline before and the blank after tie the match to the first column of a row: a name
    // mentioned inside another row's text, or one that is the start of a longer name, does not
    // count.
    EXPECT_NE(text.out.find(std::string("\n") + name + " "), std::string::npos) << name;
    const auto row = std::find_if(doc["codes"].begin(), doc["codes"].end(),
                                  [&](const nlohmann::json& r) { return r["name"] == name; });
    ASSERT_NE(row, doc["codes"].end()) << name;
    // The tool's own failures have a null code and the library's a negative one. A 0 or a positive
    // number here would read as a success.
    EXPECT_TRUE((*row)["code"].is_null() || (*row)["code"].get<int>() < 0) << name;
  }
}

TEST(ToolWithoutReader, CodesAndKeysAreNotTakenFromTheCommandLine) {
  // Arguments can be seen by other users in the process list and stay in the shell's history, so
  // options like these must be unknown to the tool rather than accepted with a warning.
  for (const char* option : {"--code", "--pin", "--password"}) {
    Ran r = RunTool(
        {"--device", "/nonexistent/ttyX", "--card", "sle4442", "code", "check", option, "FFFFFF"});
    EXPECT_EQ(r.rc, kExitUsage) << option;
  }
  Ran key =
      RunTool({"encrypt", "--in", "/dev/null", "--out", "/dev/null", "--key", "0123456789ABCDEF"});
  EXPECT_EQ(key.rc, kExitUsage);
}

TEST(ToolWithoutReader, TheCodeTableListsEveryLibraryCode) {
  nlohmann::json doc = Json(RunTool({"--json", "codes"}));
  std::vector<int> codes;
  for (const auto& row : doc["codes"]) {
    // Rows with a null code, the tool's own failures, are left out before the library's codes are
    // looked for.
    if (row["code"].is_number()) codes.push_back(row["code"]);
  }
  for (int code : {-1, -128, -129, -130, -132, -135}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
  // Checks that the explanation begins with the name, the number and the plain words in that
  // order; what follows may change.
  EXPECT_EQ(Explain(-132).rfind("IC_ERR_TIMEOUT (-132): the reader did not answer", 0), 0u);
}

TEST(ToolWithoutReader, EncryptsAFileWithTheKeyFromStdin) {
  const TempFolder folder("zelmar-des");
  ASSERT_TRUE(folder.Made());
  std::string plain = folder.Path("plain"), sealed = folder.Path("sealed"),
              back = folder.Path("back");
  {
    FILE* f = std::fopen(plain.c_str(), "wb");
    // One block of exactly 8 bytes, so this part of the test needs no padding.
    const unsigned char block[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::fwrite(block, 1, sizeof block, f);
    std::fclose(f);
  }
  const std::string key = "133457799BBCDFF1\n";  // the FIPS 46 worked example
  Ran enc = RunTool({"encrypt", "--in", plain, "--out", sealed}, key);
  ASSERT_EQ(enc.rc, 0) << enc.err;
  // The same key again, this time through --key-file, with /dev/stdin as the file. The result goes
  // to `back`, which the decryption further down overwrites.
  Ran hex =
      RunTool({"--json", "encrypt", "--in", plain, "--out", back, "--key-file", "/dev/stdin"}, key);
  EXPECT_EQ(hex.rc, 0) << hex.err;
  std::ifstream in(sealed, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The known ciphertext for this key and block. Comparing with it, and not just decrypting again,
  // would show a cipher that is wrong in the same way in both directions.
  EXPECT_EQ(got, std::string("\x85\xE8\x13\x54\x0F\x0A\xB4\x05", 8));

  EXPECT_EQ(RunTool({"decrypt", "--in", sealed, "--out", back}, key).rc, 0);
  std::ifstream again(back, std::ios::binary);
  std::string round((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(round, std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8));

  // Not a multiple of 8 without --pad: refused; with it, the round trip restores the length.
  {
    std::ofstream odd(plain, std::ios::binary);
    odd << "hello";
  }
  EXPECT_EQ(RunTool({"encrypt", "--in", plain, "--out", sealed}, key).rc, kExitUsage);
  EXPECT_EQ(RunTool({"encrypt", "--pad", "--in", plain, "--out", sealed}, key).rc, 0);
  // The 5 bytes are filled up to one block of 8, and decrypting with --pad takes the 3 bytes off
  // again, which gives the 5 checked below.
  EXPECT_EQ(std::filesystem::file_size(sealed), 8u);
  EXPECT_EQ(RunTool({"decrypt", "--pad", "--in", sealed, "--out", back}, key).rc, 0);
  EXPECT_EQ(std::filesystem::file_size(back), 5u);
  // Under a key other than the one used to encrypt, the end of the block does not come out as
  // padding, and the tool must report that instead of returning bytes of a made-up length.
  EXPECT_EQ(RunTool({"decrypt", "--pad", "--in", sealed, "--out", back}, "0000000000000000\n").rc,
            kExitUsage);
}

TEST(ToolNumbers, DecimalOrHexWithNoOctalAndNothingStray) {
  const struct {
    const char* text;
    // Empty means that the text must be refused.
    std::optional<long> value;
  } cases[] = {
      {"0", 0},
      {"100", 100},
      {"0100", 100},
      {"007", 7},
      {"08", 8},
      {"0x100", 256},
      {"0X1f", 31},
      {"0x0010", 16},
      {"", {}},
      {"0x", {}},
      {"-1", {}},
      {"+1", {}},
      {"0x-1", {}},
      {"1 ", {}},
      {" 1", {}},
      {"12a", {}},
      {"0b101", {}},
      {"1e3", {}},
      {"99999999999999999999", {}},
  };
  // The comparison is between optionals, so "refused" and "0" cannot be mistaken for each other.
  // Leading zeros change nothing: 0100 is 100 and 0x0010 is 16. The row of twenty nines is too
  // large for a 64-bit long and must be refused, not cut down.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalOrHex(c.text), c.value) << c.text;
}

TEST(ToolSecrets, CodesFromAFileKeepTheProcessOutOfCoreDumpsWhileHeld) {
  const std::string file = ::testing::TempDir() + "zelmar-codes";
  {
    std::ofstream out(file);
    // Two spellings of a code line are covered: bytes separated by blanks, and a line that ends in
    // CR LF, whose CR must not be taken for part of the code.
    out << "a2 13 91\n"
        << "ffffff\r\n";
  }
  ::chmod(file.c_str(), 0600);
  // The starting state has to be known, or the check for 1 at the end would say nothing about the
  // flag being put back.
  ASSERT_EQ(prctl(PR_GET_DUMPABLE), 1);
  {
    // The inner block is the time the codes are held: the process is marked not dumpable while
    // this object lives, and its destructor sets the flag back.
    Secrets secrets(file);
    // The codes are handed out in the order of the lines, and the 3 is the length in bytes, that
    // is 6 hex digits.
    EXPECT_EQ(secrets.NextHex("code", 3), (std::vector<std::uint8_t>{0xA2, 0x13, 0x91}));
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
    EXPECT_EQ(secrets.NextHex("new code", 3), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
  }
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 1);
  std::filesystem::remove(file);
}

// Interrupted at the prompt for a key, the tool gives the terminal its echo back and dies of
// the signal, as the shell expects: by Ctrl-C typed on the terminal, or a kill.
TEST(ToolOnATerminal, AnInterruptAtThePromptRestoresTheEcho) {
  const std::string in = testing::TempDir() + "zelmar-prompt-in.bin";
  // Eight characters, one cipher block, so the tool has no reason to stop before it asks for the
  // key. The unnamed stream is closed at the end of the statement.
  std::ofstream(in) << "8 bytes!";
  struct Case {
    const char* how;
    int signal;  // sent with kill(); 0: Ctrl-C typed on the terminal
  } cases[] = {{"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    std::string tool = Env("ZELMAR_TOOL");
    const std::string out = testing::TempDir() + "zelmar-prompt-out.bin";
    int master = -1;
    // forkpty makes the new terminal the child's controlling terminal and its standard input and
    // output. That is what brings the prompt here through `master`, and turns a typed Ctrl-C into
    // SIGINT for the tool.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(tool.c_str(), tool.c_str(), "encrypt", "--in", in.c_str(), "--out", out.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The terminal held open from here, so its settings outlive the tool.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // O_NOCTTY above keeps this terminal from becoming the test program's own controlling
    // terminal.
    ASSERT_GE(terminal, 0);
    std::string shown;
    pollfd fd{master, POLLIN, 0};
    // Reads until the prompt has appeared: a signal sent earlier could arrive before the tool has
    // touched the echo, and the test would then prove nothing.
    while (shown.find("DES key") == std::string::npos && poll(&fd, 1, 20000) > 0) {
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_NE(shown.find("DES key (16 hex digits): "), std::string::npos) << c.how << ": " << shown;
    termios mode{};
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    // The mode is read once the prompt has been seen, so the echo has to go off before the prompt
    // is printed; otherwise a key typed quickly would show.
    EXPECT_EQ(mode.c_lflag & ECHO, 0u) << c.how << ": echo on at the prompt";
    if (c.signal == 0) {
      // The interrupt character is taken from the terminal's own settings. Writing it to the
      // master counts as typing, so the terminal itself raises the signal.
      ASSERT_EQ(write(master, &mode.c_cc[VINTR], 1), 1);
    } else {
      kill(pid, c.signal);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The tool has to die of the signal, not exit with a code of its own after cleaning up: this
    // is how a shell running a script learns that the user broke off.
    EXPECT_TRUE(WIFSIGNALED(status)) << c.how << ": exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal == 0 ? SIGINT : c.signal) << c.how;
    // Asked through the descriptor held here, since the tool has already closed its side.
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    EXPECT_NE(mode.c_lflag & ECHO, 0u) << c.how << ": the echo stayed off";
    close(terminal);
    close(master);
    std::filesystem::remove(out);
  }
  std::filesystem::remove(in);
}

// One software reader per test, serving the named card.
class ToolWithReader : public ::testing::Test {
 protected:
  // image: the card as JSON, or empty for a fresh card.
  void Start(const std::string& card, const std::string& image = "",
             const std::vector<std::string>& faults = {}) {
    // GTEST_SKIP returns from Start, not from the test that called it, which is why the tests
    // check IsSkipped() right after their first Start.
    if (Env("ZELMAR_READER").empty()) GTEST_SKIP() << "zelmar-reader not built";
    card_ = card;
    std::vector<std::string> args{"--card", card};
    args.insert(args.end(), faults.begin(), faults.end());
    if (!image.empty()) {
      // mkstemp writes the chosen name into this array, so it has to be a writable buffer and not
      // a pointer to the literal.
      char path[] = "/tmp/zelmar-tool-test-XXXXXX";
      int fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
      close(fd);
      image_ = path;
      args.insert(args.end(), {"--image", image_, "--no-save"});
    }
    // The control channel is asked for when the reader is started; a test that wants to call
    // Control() has to pass --control here.
    const bool control = std::find(faults.begin(), faults.end(), "--control") != faults.end();
    reader_ = std::make_unique<ReaderProcess>(Env("ZELMAR_READER"), args, control);
  }
  void TearDown() override {
    // Some tests also call TearDown themselves between two readers, so it runs more than once and
    // must bear that: resetting an empty pointer does nothing, and unlinking a name that is gone
    // fails without harm. The reader is stopped before its image is deleted.
    reader_.reset();
    if (!image_.empty()) unlink(image_.c_str());
  }
  Ran Tool(std::vector<std::string> args, const std::string& input = "") {
    // Start must have been called first, since the path comes from the running reader. The card
    // lives in that reader, so what one run writes, protects or counts down is still there for the
    // next one.
    std::vector<std::string> all{"--device", reader_->Path(), "--card", card_};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, input);
  }
  int AttemptsLeft() {
    // Reading the counter presents no code, so asking does not use up an attempt and tests can ask
    // between two steps.
    Ran r = Tool({"--json", "counter"});
    EXPECT_EQ(r.rc, 0) << r.err;
    return Json(r)["attempts_left"];
  }

  std::string card_, image_;
  std::unique_ptr<ReaderProcess> reader_;
};

TEST_F(ToolWithReader, StatusReadWriteAndDumpAsJson) {
  Start("sle4442");
  if (IsSkipped()) return;
  Ran status = Tool({"--json", "status"});
  ASSERT_EQ(status.rc, 0) << status.err;
  EXPECT_EQ(Json(status)["ok"], true);

  // Selecting the card type powers the card up, so each run presents the code anew.
  Ran refused = Tool({"--json", "write", "0x40", "--hex", "48 65 6C 6C 6F"});
  EXPECT_EQ(refused.rc, kExitCode);
  // 0xC7 is 199, the same number that the text on stderr shows in decimal.
  EXPECT_EQ(Json(refused)["error"]["code"], -0xC7);
  EXPECT_NE(refused.err.find("READER_NEED_CODE (-199)"), std::string::npos) << refused.err;

  // With --present the code is read from standard input, and presenting and writing happen in one
  // run.
  Ran write = Tool({"--json", "write", "0x40", "--hex", "48 65 6C 6C 6F", "--present"}, "FFFFFF\n");
  ASSERT_EQ(write.rc, 0) << write.err;
  EXPECT_EQ(Json(write)["verified"], true);
  EXPECT_EQ(Json(write)["attempts_left"], 3);

  Ran read = Tool({"--json", "read", "64", "5"});
  ASSERT_EQ(read.rc, 0) << read.err;
  nlohmann::json doc = Json(read);
  // The 0x40 given to the write comes back as decimal 64 in JSON, while the text form further down
  // shows the address as 0040 in hex.
  EXPECT_EQ(doc["address"], 64);
  EXPECT_EQ(doc["count"], 5);
  EXPECT_EQ(doc["data"], "48656C6C6F");

  Ran text = Tool({"read", "64", "5"});
  EXPECT_NE(text.out.find("0040  48 65 6C 6C 6F"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("|Hello|"), std::string::npos) << text.out;

  Ran dump = Tool({"--json", "dump"});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  doc = Json(dump);
  // 256 bytes at two digits each. The bytes written at 64 therefore start at digit 128 and take 10
  // digits.
  EXPECT_EQ(doc["data"].get<std::string>().size(), 512u);
  EXPECT_EQ(doc["data"].get<std::string>().substr(128, 10), "48656C6C6F");
  EXPECT_TRUE(doc["protected"].is_array());
}

// A leading zero is decimal everywhere a number is typed, as the help says.
TEST_F(ToolWithReader, NumbersWithALeadingZeroAreDecimal) {
  Start("eeprom8");
  if (IsSkipped()) return;
  ASSERT_EQ(Tool({"write", "0100", "--hex", "AABB"}).rc, 0);
  ASSERT_EQ(Tool({"write", "0x100", "--hex", "CCDD"}).rc, 0);
  // A fresh EEPROM holds FF; the octal reading of 0100 would have written at 64.
  for (const auto& [address, data] :
       {std::pair{"100", "AABB"}, std::pair{"256", "CCDD"}, std::pair{"64", "FFFF"}}) {
    // The count has a leading zero as well, and must be 2.
    Ran read = Tool({"--json", "read", address, "02"});
    ASSERT_EQ(read.rc, 0) << read.err;
    EXPECT_EQ(Json(read)["data"], data) << address;
    EXPECT_EQ(Json(read)["count"], 2);
  }
  // 8 and 9 are no octal digits, so a parser that took the zero as octal would refuse these or
  // stop at the zero.
  EXPECT_EQ(Tool({"read", "08", "09"}).rc, 0);
  // The second character is a capital letter O, not a zero.
  EXPECT_EQ(Tool({"read", "1O", "2"}).rc, kExitUsage);
}

TEST_F(ToolWithReader, DumpMarksProtectedBytesAndProtectAddsThem) {
  Start("sle4442", R"({"card": "sle4442", "memory": [{"at": 0, "hex": "A2131091"}],
                      "protected": [0, 1, 2, 3]})");
  if (IsSkipped()) return;
  Ran dump = Tool({"dump"});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  // A protected byte has a star in the place of the blank after it, so the columns keep their
  // width and the dump still lines up.
  EXPECT_NE(dump.out.find("0000  A2*13*10*91*FF FF"), std::string::npos) << dump.out;

  EXPECT_EQ(Tool({"protect", "0x10", "2", "--present"}, "FFFFFF\n").rc, kExitUsage);  // no --yes
  Ran protect = Tool({"protect", "0x10", "2", "--present", "--yes"}, "FFFFFF\n");
  ASSERT_EQ(protect.rc, 0) << protect.err;
  // 0x10 is 16, so bytes 16 and 17 join the four that the image had protected. The list is in
  // ascending order, and the comparison depends on that.
  EXPECT_EQ(Json(Tool({"--json", "dump"}))["protected"], nlohmann::json({0, 1, 2, 3, 16, 17}));
  // 30 and 4 reach as far as byte 33, while this card's flags end at byte 31. The whole request is
  // refused, not cut to the part that would fit.
  EXPECT_EQ(Tool({"protect", "30", "4", "--yes"}).rc, kExitUsage);  // past the flagged bytes
}

TEST_F(ToolWithReader, CodeCheckMindsTheCounter) {
  Start("sle4442");
  if (IsSkipped()) return;
  ASSERT_EQ(AttemptsLeft(), 3);
  Ran wrong = Tool({"code", "check"}, "123456\n");
  EXPECT_EQ(wrong.rc, kExitCode);
  EXPECT_NE(wrong.err.find("2 attempts left"), std::string::npos) << wrong.err;
  // A second wrong code takes the counter from 2 to 1, the state that the rest of the test needs.
  EXPECT_EQ(Tool({"code", "check"}, "654321\n").rc, kExitCode);
  ASSERT_EQ(AttemptsLeft(), 1);

  // With one attempt left the code is not presented without --force.
  Ran kept = Tool({"--json", "code", "check"}, "FFFFFF\n");
  EXPECT_EQ(kept.rc, kExitCode);
  EXPECT_EQ(Json(kept)["error"]["name"], "LAST_ATTEMPT");
  // The refusal must come before the code is sent. The code given was the right one, and accepting
  // it would have set the counter back to 3, so a 1 here proves that the card was not asked.
  EXPECT_EQ(AttemptsLeft(), 1);

  Ran right = Tool({"--json", "code", "check", "--force"}, "FF FF FF\n");
  ASSERT_EQ(right.rc, 0) << right.err;
  EXPECT_EQ(Json(right)["accepted"], true);
  // An accepted code restores the full number of attempts.
  EXPECT_EQ(Json(right)["attempts_left"], 3);
}

// --trace: the library's line trace of the run, with the code masked.
TEST_F(ToolWithReader, TraceShowsTheLineButNotTheCode) {
  Start("sle4442");
  if (IsSkipped()) return;
  Ran traced = Tool({"--trace", "stderr", "code", "check"}, "123456\n");
  EXPECT_EQ(traced.rc, kExitCode);
  EXPECT_NE(traced.err.find("host  ->  55                       request"), std::string::npos)
      << traced.err;
  EXPECT_NE(traced.err.find("frame 'S' @0x0001 [** ** **]"), std::string::npos) << traced.err;
  // The frame must be in the trace with stars for the code, and the digits must be nowhere. They
  // differ from the FF of a fresh card's code, so a leak could not be taken for other bytes.
  EXPECT_EQ(traced.err.find("12 34 56"), std::string::npos) << traced.err;
}

// A trace file that cannot be had: --trace is an error that names the reason, before the
// port is opened and with nothing written; ZELMAR_TRACE alone costs one line from the
// library, and the run goes on.
TEST_F(ToolWithReader, ATraceFileThatCannotBeHadIsSaid) {
  Start("eeprom8");
  if (IsSkipped()) return;
  TempFolder folder("zelmar-tool-trace");
  ASSERT_TRUE(folder.Made());
  const std::string target = folder.Path("target");
  // The file stands for one belonging to somebody else; its content is compared at the end to show
  // that nothing went through the link.
  std::ofstream(target) << "theirs\n";
  ASSERT_EQ(symlink(target.c_str(), folder.Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder.Path("no/such/trace"), "No such file or directory"},
      {folder.Path("link"), "it is a symbolic link"},
      {folder.Path("fifo"), "it is a FIFO"},
  };
  for (const auto& c : cases) {
    const Ran r = Tool({"--trace", c.path, "status"});
    EXPECT_EQ(r.rc, kExitUsage) << c.path;
    EXPECT_NE(r.err.find("cannot write the trace to " + c.path + ": " + c.reason),
              std::string::npos)
        << r.err;
  }
  // RunTool is used directly because Tool() cannot pass environment variables; the device and the
  // card are therefore spelled out.
  const Ran untraced = RunTool({"--device", reader_->Path(), "--card", card_, "status"}, "",
                               {"ZELMAR_TRACE=" + folder.Path("link")});
  EXPECT_EQ(untraced.rc, 0) << untraced.err;
  // The whole of stderr is compared, so the notice is one line and nothing else is said in a run
  // that otherwise succeeds.
  EXPECT_EQ(untraced.err, "zelmar32: no line trace: ZELMAR_TRACE=" + folder.Path("link") +
                              ": it is a symbolic link\n");
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "theirs\n");
}

// --out takes a file or a device, never a link or a FIFO someone put at the path: the bytes
// would go where the user never named, or the tool would wait for a reader of the FIFO.
TEST_F(ToolWithReader, OutputGoesOnlyWhereTheUserNamedIt) {
  Start("eeprom8");
  if (IsSkipped()) return;
  TempFolder folder("zelmar-tool-out");
  ASSERT_TRUE(folder.Made());
  const std::string target = folder.Path("target");
  std::ofstream(target) << "theirs\n";
  ASSERT_EQ(symlink(target.c_str(), folder.Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int rc;
    const char* says;
  } cases[] = {
      {folder.Path("link"), kExitFile, "it is a symbolic link"},
      {folder.Path("fifo"), kExitFile, "it is a FIFO"},
      {folder.Path("no/such/file"), kExitFile, "No such file or directory"},
      {folder.Path("plain"), 0, ""},
      {"/dev/null", 0, ""},
  };
  for (const auto& c : cases) {
    const Ran r = Tool({"read", "0", "4", "--out", c.path});
    EXPECT_EQ(r.rc, c.rc) << c.path << ": " << r.err;
    if (c.rc != 0) {
      EXPECT_NE(r.err.find("cannot write " + c.path + ": " + c.says), std::string::npos) << r.err;
    }
  }
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "theirs\n");
  std::ifstream plain(folder.Path("plain"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(plain)), std::istreambuf_iterator<char>());
  // The file holds the 4 bytes themselves, FF on a fresh card, and not their hex text.
  EXPECT_EQ(bytes, std::string(4, '\xFF'));
}

TEST_F(ToolWithReader, CodeChangeTakesBothCodesFromStdin) {
  Start("sle4442");
  if (IsSkipped()) return;
  // The first line is the present code and the second the new one. The next two runs then show
  // that the old code is refused and the new one taken, in runs of their own.
  ASSERT_EQ(Tool({"code", "change"}, "FFFFFF\n123456\n").rc, 0);
  EXPECT_EQ(Tool({"code", "check"}, "FFFFFF\n").rc, kExitCode);
  EXPECT_EQ(Tool({"code", "check"}, "123456\n").rc, 0);
  // Standard input is empty here, so the tool has to say that it got no code instead of presenting
  // something or waiting.
  Ran none = Tool({"code", "check"});
  EXPECT_EQ(none.rc, kExitUsage);
  EXPECT_NE(none.err.find("no code"), std::string::npos) << none.err;
}

// Each of the five bytes is a stage worth its number of 1 bits, weighted 4096, 512, 64, 8 and 1.
// 00 01 7F 1F 00 has 0, 1, 7, 5 and 0 bits set, so it holds 512 + 448 + 40 = 1000.
TEST_F(ToolWithReader, CounterCardValueAndDeduction) {
  // 1000 units: stages 0 1 7 5 0.
  Start("4406", R"({"card": "4406", "memory": [{"at": 8, "hex": "00017F1F00"}]})");
  if (IsSkipped()) return;
  Ran before = Tool({"--json", "value"});
  ASSERT_EQ(before.rc, 0) << before.err;
  int value = Json(before)["value"];
  ASSERT_EQ(value, 1000);
  Ran deduct = Tool({"--json", "deduct", "10"});
  ASSERT_EQ(deduct.rc, 0) << deduct.err;
  EXPECT_EQ(Json(deduct)["value"], value - 10);
  // `value` is still the 1000 from before the first deduction, while the card now holds 990, so
  // the amount is 10 too much.
  Ran too_much = Tool({"deduct", std::to_string(value)});
  EXPECT_EQ(too_much.rc, kExitRefused);
  EXPECT_EQ(Json(Tool({"--json", "value"}))["value"], value - 10);
}

// Each message says what is wrong and what to do, from what the card holds.
TEST_F(ToolWithReader, MessagesTellWhatTheCardHolds) {
  struct Case {
    const char* card;
    const char* image;
    std::vector<std::string> args;
    std::string input;
    int rc;
    std::string name, says;
  } cases[] = {
      // 99 units on a personalised 4406: stages 0 0 1 4 3.
      {"4406",
       R"({"card": "4406", "memory": [{"at": 8, "hex": "0000010F07"}]})",
       {"personalise", "5000", "--yes"},
       "",
       kExitRefused,
       "BALANCE",
       "the card holds 99, and a counter only goes down: it cannot be left at 5000"},
      {"4406", "", {"deduct", "37449"}, "", kExitUsage, "USAGE", "from 0 to 37448"},
      {"sle4442",
       R"({"card": "sle4442", "protected": [2, 3]})",
       {"write", "0", "--hex", "11223344", "--present"},
       "FFFFFF\n",
       kExitWrite,
       "PROTECTED",
       "writing 4 bytes at 0: bytes 2 and 3 are protected and keep their values for good"},
      {"sle4442",
       R"({"card": "sle4442", "protected": [5]})",
       {"write", "5", "--hex", "00", "--present"},
       "FFFFFF\n",
       kExitWrite,
       "PROTECTED",
       "byte 5 is protected and keeps its value for good"},
      {"sle4442",
       "",
       {"code", "check"},
       "GGGGGG\n",
       kExitUsage,
       "USAGE",
       "must be 6 hex digits (3 bytes), 0-9 and A-F only; what was given holds other characters"},
      {"sle4442", "", {"code", "check"}, "FFFF\n", kExitUsage, "USAGE", "got 4 digits"},
  };
  for (const Case& c : cases) {
    Start(c.card, c.image);
    if (IsSkipped()) return;
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = Tool(args, c.input);
    EXPECT_EQ(r.rc, c.rc) << c.args[0] << ": " << r.err;
    EXPECT_EQ(Json(r)["error"]["name"], c.name) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // The mistyped code must not be repeated in the message, since it may be nearly the real one
    // and stderr is often kept in a log.
    EXPECT_EQ(r.err.find("GGGGGG"), std::string::npos) << "a code shown: " << r.err;
    // Stops this row's reader so that the next Start begins with a fresh card.
    TearDown();
  }
}

// Amounts above 32767 reach the card in two deductions, after the value is checked.
TEST_F(ToolWithReader, DeductionsUpToTheWholeValue) {
  Start("4406");
  if (IsSkipped()) return;
  ASSERT_EQ(Json(Tool({"--json", "value"}))["value"], 37448);
  ASSERT_EQ(Tool({"deduct", "1000"}).rc, 0);
  // The card holds 37448 - 1000 = 36448, so 37000 is too much in total, though its first part
  // alone would fit. If the tool deducted before comparing the whole amount, the value read next
  // would be lower.
  Ran short_by = Tool({"--json", "deduct", "37000"});
  EXPECT_EQ(short_by.rc, kExitRefused);
  EXPECT_EQ(Json(short_by)["error"]["name"], "BALANCE");
  EXPECT_EQ(Json(Tool({"--json", "value"}))["value"], 36448);  // nothing deducted
  Ran big = Tool({"--json", "deduct", "36000"});
  ASSERT_EQ(big.rc, 0) << big.err;
  // 36448 - 36000 = 448, which is right just when both parts of the deduction have arrived.
  EXPECT_EQ(Json(big)["value"], 448);
}

// Conventions of card tools: -q, `-` for standard input and output, --wait for a card.
TEST_F(ToolWithReader, QuietStandardStreamsAndWaitingForACard) {
  Start("eeprom8");
  if (IsSkipped()) return;
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  // Together with the FE and the newline it shows that the bytes pass through both streams
  // unchanged.
  Ran written = Tool({"write", "16", "--in", "-"}, std::string("\x01\x00\xFE\n", 4));
  ASSERT_EQ(written.rc, 0) << written.err;
  Ran raw = Tool({"read", "16", "4", "--out", "-"});
  ASSERT_EQ(raw.rc, 0) << raw.err;
  EXPECT_EQ(raw.out, std::string("\x01\x00\xFE\n", 4));
  Ran quiet = Tool({"-q", "read", "16", "4"});
  EXPECT_EQ(quiet.rc, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Tool({"--wait", "0", "status"}).rc, 0);
  Ran verbose = Tool({"-v", "-j", "status"});
  EXPECT_EQ(verbose.rc, 0) << verbose.err;
  // The trace goes to stderr, so standard output is still a single JSON document.
  EXPECT_EQ(Json(verbose)["card"], true);
  EXPECT_NE(verbose.err.find("host  ->  99"), std::string::npos)
      << "no line trace: " << verbose.err;
  TearDown();

  Start("eeprom8", "", {"--removed"});
  Ran none = Tool({"--json", "--wait", "0", "read", "0", "4"});
  EXPECT_EQ(none.rc, kExitRefused);
  EXPECT_EQ(Json(none)["error"]["name"], "NO_CARD");
  EXPECT_NE(none.err.find("no card was inserted within 0 s"), std::string::npos) << none.err;
  TearDown();

  // A card inserted while the tool waits: the command goes ahead with it.
  Start("eeprom8", "", {"--removed", "--control", "--trace"});
  // Tool() returns when the run is over, so it needs a thread of its own while the test inserts
  // the card. If an ASSERT below leaves the test early, the future's destructor waits for that
  // run, and the reader is not taken away under it.
  std::future<Ran> waited = std::async(std::launch::async, [this] {
    return Tool({"--json", "--wait", "60", "status"});
  });
  // The reader reports each poll, and the card goes in after the first one that found none.
  // Inserted earlier, it could have been there from the start, and no waiting would have been
  // tested.
  ASSERT_TRUE(reader_->WaitForLine("status: no card", 30000)) << "the tool never polled";
  ASSERT_TRUE(reader_->Control("insert"));
  // 30 s is less than the 60 s the tool may wait, so a tool that overlooked the card fails here.
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Ran inserted = waited.get();
  EXPECT_EQ(inserted.rc, 0) << inserted.err;
  EXPECT_EQ(Json(inserted)["card"], true) << inserted.out;
}

// A zone code of the 1604 (and an AZ code of the 102) is taken only after the card's own code in
// the same session: the tool presents that one first, and never points to --present, which
// `code` does not have.
TEST_F(ToolWithReader, ZoneCodesComeAfterTheCardsCode) {
  // Each line of `input` is one code: first the card's own, then the zone's, and for a change the
  // new one last. The lengths differ between the zones of the 102, where zone 1 takes 6 bytes and
  // zone 2 takes 4. In the row that starts with 1234 the card's own code is already wrong.
  struct Case {
    const char* card;
    std::vector<std::string> args;
    std::string input;
    int rc;
    std::string says;
  } cases[] = {
      {"1604",
       {"code", "check", "--selector", "11"},
       "FFFF\nFFFF\n",
       0,
       "code of selector 11 accepted; 8 attempts left"},
      {"1604",
       {"code", "check", "--selector", "2"},
       "FFFF\nFFFF\n",
       0,
       "code of selector 2 accepted; this code has no error counter"},
      {"1604",
       {"code", "check", "--selector", "1"},
       "1234\nFFFF\n",
       kExitCode,
       "READER_WRONG_CODE (-197)"},
      {"1604", {"code", "change", "--selector", "12"}, "FFFF\nFFFF\n1234\n", 0, "code changed"},
      {"102",
       {"code", "check", "--zone", "1"},
       "FFFF\nFFFFFFFFFFFF\n",
       0,
       "code of zone 1 accepted"},
      {"102", {"code", "check", "--zone", "2"}, "FFFF\nFFFFFFFF\n", 0, "code of zone 2 accepted"},
  };
  for (const Case& c : cases) {
    // A new reader for each row, so that the wrong code in one does not lower the counter in
    // another.
    Start(c.card);
    if (IsSkipped()) return;
    Ran r = Tool(c.args, c.input);
    EXPECT_EQ(r.rc, c.rc) << c.says << ": " << r.err;
    // A success is reported on stdout and a failure on stderr, so both are searched.
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("--present"), std::string::npos) << r.err;
    TearDown();
  }
  // The changed code is the one the card takes from now on.
  Start("1604");
  ASSERT_EQ(Tool({"code", "change", "--selector", "12"}, "FFFF\nFFFF\n1234\n").rc, 0);
  EXPECT_EQ(Tool({"code", "check", "--selector", "12"}, "FFFF\n1234\n").rc, 0);
  // The second line is the code from before the change, which must now be refused.
  EXPECT_EQ(Tool({"code", "check", "--selector", "12"}, "FFFF\nFFFF\n").rc, kExitCode);
}

// A line that garbles every reply: IC_ERR_READ after the checksum retries, said as such.
TEST_F(ToolWithReader, GarbledRepliesAreSaidToBeGarbled) {
  Start("sle4442", "", {"--nak", "9"});
  if (IsSkipped()) return;
  Ran r = Tool({"read", "0", "4"});
  EXPECT_EQ(r.rc, kExitLine) << r.err;
  EXPECT_NE(r.err.find("IC_ERR_READ (-128): the line garbled the reader's replies"),
            std::string::npos)
      << r.err;
  // The reader did answer, only unreadably, so the message must not send the user to look for a
  // missing cable.
  EXPECT_EQ(r.err.find("unplugged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("waiting for the reader"), std::string::npos) << r.err;  // not a terminal
}

// A folder of the test's own, standing in for /sys and /dev; removed with the test.
class FakeSystem {
 public:
  // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
  // not allow.
  FakeSystem() { EXPECT_TRUE(folder_.Made()); }

  std::string Path(const std::string& relative) const { return folder_.Path(relative); }
  void File(const std::string& relative, const std::string& text = "") const {
    // The parent folders are made on the way, so a test can name a deep path without building it
    // step by step.
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::ofstream(Path(relative)) << text;
  }
  void Folder(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
  }
  // A symbolic link at `relative` to `target` (taken as it is: absolute, or relative to the link).
  void Link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    std::filesystem::create_symlink(target, Path(relative));
  }
  std::vector<std::string> Env() const {
    // The tool takes these two roots in place of the real /sys and /dev, so the result does not
    // depend on the machine's own ports.
    return {"ZELMAR_SYSFS_ROOT=" + Path("sys"), "ZELMAR_DEV_ROOT=" + Path("dev")};
  }

 private:
  TempFolder folder_{"zelmar-ports"};
};

// sysfs as the kernel lays it out for a USB serial adapter, a USB modem-class device (ACM),
// a UART at ttyS0 and the placeholders ttyS1 (no UART found: type 0) and ttyS2 (no device).
// The processes whose command line holds `text` (the demo's readers name their scratch folder).
std::vector<pid_t> ProcessesNaming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // In /proc the processes are the entries whose names are all digits; the rest is skipped, and
    // the name can then be read as the pid.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The arguments are separated by zero bytes, so the file is read whole into a string, whose
    // find looks past them. A process that has gone in the meantime gives an empty text and does
    // not match.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    // An empty `text` would match every process. The caller kills what is found, so the text has
    // to be something no other program has on its command line.
    if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// An interrupted demo leaves nothing behind: not its scratch folder (code files are in it),
// not a software reader, whether a signal ends it or whoever read its output went away.
TEST(ToolDemo, AnInterruptedDemoLeavesNothingBehind) {
  if (Env("ZELMAR_READER").empty()) GTEST_SKIP() << "zelmar-reader not built";
  struct Case {
    const char* how;
    int signal;  // 0: the pipe of its output closed
    bool json;
  } cases[] = {{"SIGINT", SIGINT, false},
               {"SIGTERM", SIGTERM, false},
               {"SIGHUP", SIGHUP, false},
               {"a closed pipe", 0, false},
               {"a closed pipe, --json", 0, true}};
  for (const Case& c : cases) {
    // A folder for each row, used as the tool's TMPDIR: anything found in it afterwards was left
    // by this run.
    const TempFolder tmp("zelmar-demo-test");
    ASSERT_TRUE(tmp.Made());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string tool = Env("ZELMAR_TOOL"), reader = Env("ZELMAR_READER");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // SIGPIPE may be ignored in this process by now, through RunTool, and that would pass to the
      // tool. It has to have its usual effect here, since the rows with a closed pipe expect the
      // tool to die of it.
      std::signal(SIGPIPE, SIG_DFL);
      setenv("TMPDIR", tmp.Root().c_str(), 1);
      dup2(out[1], STDOUT_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      if (c.json) {
        execl(tool.c_str(), tool.c_str(), "--json", "demo", "--reader", reader.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(tool.c_str(), tool.c_str(), "demo", "--reader", reader.c_str(),
              static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    // Without this the test would hold a write end itself, and would not see the end of the output
    // if the tool stopped early.
    close(out[1]);
    // Once a software reader runs and a step is under way (with --json, at once: nothing is
    // printed before the end, so the pipe closes with the demo running).
    std::string shown;
    pollfd fd{out[0], POLLIN, 0};
    // The wait ends when the first command of the demo is shown. With --json the loop is skipped,
    // because `shown` would stay empty until the end.
    while (!c.json && shown.find("\n$ zelmar") == std::string::npos && poll(&fd, 1, 20000) > 0) {
      char buf[512];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<std::size_t>(n));
    }
    if (c.signal != 0) {
      kill(pid, c.signal);
    }
    // This takes away the last reader of the pipe, so the tool's next write raises SIGPIPE. In the
    // rows with a signal, the signal has already been sent.
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << c.how << ": exit status " << status << "; " << shown;
    EXPECT_EQ(WTERMSIG(status), c.signal == 0 ? SIGPIPE : c.signal) << c.how;
    // Checked directly after the tool's death and without a grace period: the scratch folder must
    // be removed before the tool lets the signal end it.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Root())) << c.how << ": left in " << tmp.Root();
    // A reader told to stop takes a moment to go.
    std::vector<pid_t> left = ProcessesNaming(tmp.Root());
    // At most 100 times 50 ms, so about 5 s, and less as soon as the list is empty.
    for (int i = 0; i < 100 && !left.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = ProcessesNaming(tmp.Root());
    }
    EXPECT_TRUE(left.empty()) << c.how << ": a reader still runs, pid "
                              << (left.empty() ? 0 : left[0]);
    // A failed run must not leave its readers running into the next row.
    for (pid_t p : left) kill(p, SIGKILL);
  }
}

TEST(ToolPorts, ListsTheSerialPortsWithWhatSysfsKnowsOfThem) {
  FakeSystem fake;
  const std::string usb = "sys/devices/pci0000:00/0000:00:14.0/usb1";
  const std::pair<const char*, const char*> adapter[] = {{"idVendor", "0403\n"},
                                                         {"idProduct", "6001\n"},
                                                         {"serial", "A50285BI\n"},
                                                         {"manufacturer", "FTDI\n"},
                                                         {"product", "FT232R USB UART\n"}};
  // The texts end in a newline, as attributes in sysfs do, and the results expected below do not:
  // the tool has to trim them.
  for (const auto& [name, text] : adapter) fake.File(usb + "/1-1/" + name, text);
  fake.Folder(usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");
  fake.Folder("sys/bus/usb-serial/drivers/ftdi_sio");
  fake.Link(usb + "/1-1/1-1:1.0/ttyUSB0/driver", fake.Path("sys/bus/usb-serial/drivers/ftdi_sio"));
  fake.Link("sys/class/tty/ttyUSB0", fake.Path(usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0"));
  // A relative link, as in the real sysfs. From tty/ttyUSB0 it climbs to the interface 1-1:1.0 and
  // down to its port ttyUSB0, two levels below the folder that holds the vendor and product.
  fake.Link(usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../ttyUSB0");

  const std::pair<const char*, const char*> modem[] = {
      {"idVendor", "2341\n"},
      {"idProduct", "0043\n"},
      {"manufacturer", "Arduino (www.arduino.cc)\n"}};
  for (const auto& [name, text] : modem) fake.File(usb + "/1-2/" + name, text);
  fake.Folder(usb + "/1-2/1-2:1.0/tty/ttyACM0");
  fake.Folder("sys/bus/usb/drivers/cdc_acm");
  fake.Link(usb + "/1-2/1-2:1.0/driver", fake.Path("sys/bus/usb/drivers/cdc_acm"));
  fake.Link("sys/class/tty/ttyACM0", fake.Path(usb + "/1-2/1-2:1.0/tty/ttyACM0"));
  // Here the tty hangs directly on the interface, so `device` is the interface itself and the
  // vendor is one level up, not two. A fixed number of steps would fail for one of the two
  // devices.
  fake.Link(usb + "/1-2/1-2:1.0/tty/ttyACM0/device", "../../../1-2:1.0");

  for (const auto& [tty, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
    const std::string port =
        std::string("sys/devices/platform/serial8250/serial8250:0/serial8250:0.") + tty[4];
    fake.Folder(port + "/tty/" + tty);
    fake.File(port + "/tty/" + tty + "/type", std::string(type) + "\n");
    // Two levels up from tty/ttyS0 is the port's own folder. Both UARTs have this link, so what
    // tells them apart is the type.
    fake.Link(port + "/tty/" + tty + "/device", "../..");
    fake.Link("sys/class/tty/" + std::string(tty), fake.Path(port + "/tty/" + tty));
  }
  fake.Folder("sys/class/tty/ttyS2");    // no device behind it
  fake.Folder("sys/class/tty/tty1");     // a virtual console, not a serial port
  fake.Folder("sys/class/tty/ttyUSB7");  // gone from /dev: left out
  // Plain files stand in for the device nodes. ttyUSB7 has none, which is the one thing that keeps
  // it off the list.
  for (const char* node : {"ttyS0", "ttyS1", "ttyS2", "tty1", "ttyUSB0", "ttyACM0"})
    fake.File("dev/" + std::string(node));
  fake.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB0");

  Ran r = RunTool({"--json", "ports"}, "", fake.Env());
  ASSERT_EQ(r.rc, 0) << r.err;
  nlohmann::json ports = Json(r)["ports"];
  // Left are ttyS0, ttyUSB0 and ttyACM0, in this order; the checks below go by position.
  ASSERT_EQ(ports.size(), 3u) << ports.dump(2);
  EXPECT_EQ(ports[0]["port"], fake.Path("dev/ttyS0"));
  EXPECT_EQ(ports[0]["description"], "serial port");
  EXPECT_FALSE(ports[0].contains("usb"));
  EXPECT_EQ(ports[1]["port"], fake.Path("dev/ttyUSB0"));
  EXPECT_EQ(ports[1]["description"], "FTDI FT232R USB UART");
  EXPECT_EQ(ports[1]["driver"], "ftdi_sio");
  EXPECT_EQ(ports[1]["usb"], nlohmann::json({{"vendor_id", "0403"},
                                             {"product_id", "6001"},
                                             {"manufacturer", "FTDI"},
                                             {"product", "FT232R USB UART"},
                                             {"serial", "A50285BI"}}));
  EXPECT_EQ(ports[1]["by_id"],
            fake.Path("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
  EXPECT_EQ(ports[2]["port"], fake.Path("dev/ttyACM0"));
  EXPECT_EQ(ports[2]["driver"], "cdc_acm");
  EXPECT_EQ(ports[2]["usb"]["vendor_id"], "2341");
  // The modem has no serial file: the key stays in the document with an empty text. A product name
  // is missing as well, so its description is put together from the manufacturer and a general
  // term.
  EXPECT_EQ(ports[2]["usb"]["serial"], "");
  EXPECT_EQ(ports[2]["description"], "Arduino (www.arduino.cc) USB serial adapter");

  Ran text = RunTool({"ports"}, "", fake.Env());
  EXPECT_NE(
      text.out.find("ttyUSB0  FTDI FT232R USB UART (USB 0403:6001, serial A50285BI, ftdi_sio)"),
      std::string::npos)
      << text.out;
  // The port without a UART has to be missing from the text form too.
  EXPECT_EQ(text.out.find("ttyS1"), std::string::npos) << text.out;
}

// A pseudo-terminal whose far end the test holds; the tool opens the near end by its path.
struct TestPty {
  int master = -1, near = -1;
  std::string path;
  TestPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    // grantpt and unlockpt have to come before the near end is opened; until then the open would
    // fail.
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // ptsname returns a buffer that its next call overwrites, so the path is copied at once. A
    // test may make several of these.
    path = ptsname(master);
    // Held open so that the far end sees no hang-up before the tool opens it.
    near = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(near, 0);
  }
  ~TestPty() {
    close(near);
    close(master);
  }
  // The object owns both descriptors; a copy would close them a second time, when the numbers may
  // already belong to something else.
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;
};

// Two readers (one with a card, one without), a silent line, and a pair of lines that answer
// a poll (no card) only once both have been polled: a probe that asked one port after the
// other would find one of the pair silent, whichever it asked first.
TEST(ToolPorts, ProbeAsksEveryPortAtOnce) {
  if (Env("ZELMAR_READER").empty()) GTEST_SKIP() << "zelmar-reader not built";
  ReaderProcess with_card(Env("ZELMAR_READER"), {"--card", "sle4442"});
  ReaderProcess without_card(Env("ZELMAR_READER"), {"--card", "sle4442", "--removed"});
  TestPty silent, first, second;
  FakeSystem fake;
  // The pair sits at both ends of the list, so asking in either direction would meet one of them
  // first and the other last. `expected` below follows the same order.
  const std::pair<const char*, std::string> lines[] = {{"ttyUSB0", first.path},
                                                       {"ttyUSB1", with_card.Path()},
                                                       {"ttyUSB2", silent.path},
                                                       {"ttyUSB3", without_card.Path()},
                                                       {"ttyUSB4", second.path}};
  for (const auto& [name, target] : lines) {
    // An empty folder is enough for a ttyUSB name to be listed; unlike ttyS2 in the test above, it
    // needs no device link.
    fake.Folder("sys/class/tty/" + std::string(name));
    fake.Link("dev/" + std::string(name), target);
  }

  // Listing alone sends nothing.
  Ran listed = RunTool({"ports"}, "", fake.Env());
  ASSERT_EQ(listed.rc, 0) << listed.err;
  EXPECT_NE(listed.out.find(fake.Path("dev/ttyUSB4")), std::string::npos) << listed.out;
  pollfd nothing{silent.master, POLLIN, 0};
  // The timeout of 0 asks what is there now, after the listing has ended.
  EXPECT_EQ(poll(&nothing, 1, 0), 0) << "a listing wrote to a port";

  std::atomic<bool> done{false};
  std::thread pair([&] {
    bool polled[2] = {false, false}, answered = false;
    pollfd fds[2] = {{first.master, POLLIN, 0}, {second.master, POLLIN, 0}};
    // The wait of 100 ms in each round lets the thread notice `done`, which is atomic because the
    // test sets it from outside.
    while (!done) {
      if (poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        std::uint8_t byte[16];
        // What arrives is read away and its content does not matter: one byte is enough to count
        // the line as polled.
        if ((fds[i].revents & POLLIN) && read(fds[i].fd, byte, sizeof byte) > 0) polled[i] = true;
      }
      if (polled[0] && polled[1] && !answered) {
        const std::uint8_t no_card = 0x88;
        EXPECT_EQ(write(first.master, &no_card, 1), 1);
        EXPECT_EQ(write(second.master, &no_card, 1), 1);
        // One answer on each line is all that is sent, however often the tool may ask again.
        answered = true;
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  Ran r = RunTool({"--json", "ports", "--probe"}, "", fake.Env());
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  // Joined before the first ASSERT: leaving the test with a thread still joinable would end the
  // whole program.
  pair.join();

  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line off a terminal
  nlohmann::json ports = Json(r)["ports"];
  ASSERT_EQ(ports.size(), 5u) << r.out;
  // A line without an answer has a null card, which is not the same as false: false comes from a
  // reader that said it holds none. The status is 1 with a card, 0 without one, or the library's
  // negative code.
  const struct {
    bool reader;
    nlohmann::json card;
    int status;
  } expected[] = {{true, false, 0},
                  {true, true, 1},
                  {false, nullptr, IC_ERR_TIMEOUT},
                  {true, false, 0},
                  {true, false, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    const nlohmann::json& probe = ports[i]["probe"];
    EXPECT_EQ(ports[i]["port"], fake.Path("dev/" + std::string(lines[i].first)));
    EXPECT_EQ(probe["opened"], true) << ports[i];
    EXPECT_EQ(probe["reader"], expected[i].reader) << ports[i];
    EXPECT_EQ(probe["card"], expected[i].card) << ports[i];
    EXPECT_EQ(probe["status"], expected[i].status) << ports[i];
  }
  // The silent line costs one poll without an answer (three tries of 5 s); asked one after the
  // other, the pair would cost a second one.
  EXPECT_LT(took, std::chrono::seconds(25));
}
}  // namespace
}  // namespace zelmar::tool
