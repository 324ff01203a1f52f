// zelmar as a user runs it: a separate process against the software reader program on a
// pseudo-terminal, checked by its output and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zelmar/results.h"
#include "zelmar/spawn.h"

namespace zelmar::tool {
namespace {

// rc is the exit status, or 128 plus the signal number when a signal ended the tool (signal 11
// gives 139). It is -1 until RunTool has waited for the child.
struct Ran {
  int rc = -1;
  std::string out, err;
};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs the tool with `args`, feeding `input` on stdin; stdout and stderr are kept apart.
Ran RunTool(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the tool from inheriting pipe ends it has no use for. dup2 does not copy
  // the flag to descriptors 0, 1 and 2, so those three survive execv. If the child kept a copy of
  // in[1], its stdin would never reach end of input.
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> all{Env("ZELMAR_TOOL")};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `all`, so `all` must not change from here to execv. It is
  // built before fork, which leaves the child only dup2, execv and _exit to call.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(argv[0], argv.data());
    // Reached only when execv fails; 127 is the shell's code for a command it cannot find. _exit
    // skips the exit handlers and the stdio buffers copied from the test process.
    _exit(127);
  }
  // The parent has to drop its copies of the child's ends: with out[1] or err[1] still open here,
  // read would never return 0 and the loop below would run into its timeout.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  Ran r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  // Both pipes are watched together, so the tool cannot block on a full stderr while this side
  // waits on stdout. The loop ends when both have closed, or when 60 seconds pass without an
  // event.
  while (open_fds > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores an entry with a negative descriptor, so the closed pipe can stay in the
        // array.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Parsing with exceptions off turns malformed output into a discarded value, so the test fails
// with the printed text instead of an exception.
nlohmann::json Json(const Ran& r) {
  nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  return doc;
}

// The row with the unknown card also names a device that does not exist, yet expects the usage
// exit: the card name is looked up before the port is opened.
TEST(ToolWithoutReader, PortFailuresSayWhatHappenedAndExitByClass) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    std::string says;
  } cases[] = {
      {{"--device", "/nonexistent/ttyX", "status"}, kExitPort, "IC_InitCommDevice (-1): cannot open /nonexistent/ttyX (No such file or directory)"},
      {{"--device", "/dev/null", "status"}, kExitPort, "is not a serial device"},
      {{"--port", "COM40", "status"}, kExitUsage, "'COM40' is not a port"},
      {{"--port", "-1", "status"}, kExitUsage, "is not a port"},
      {{"status"}, kExitUsage, "no reader given"},
      {{"--device", "/nonexistent/ttyX", "--card", "floppy", "dump"}, kExitUsage, "unknown card type 'floppy'"},
  };
  for (const Case& c : cases) {
    Ran r = RunTool(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("zelmar: ", 0), 0u) << r.err;
  }
}

TEST(ToolWithoutReader, JsonFailureNamesTheCodeAndTheExit) {
  Ran r = RunTool({"--json", "--device", "/nonexistent/ttyX", "status"});
  EXPECT_EQ(r.rc, kExitPort);
  nlohmann::json doc = Json(r);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["error"]["name"], "PORT_UNAVAILABLE");
  EXPECT_EQ(doc["error"]["code"], -1);
  EXPECT_EQ(doc["error"]["exit"], kExitPort);
  EXPECT_TRUE(doc["error"]["message"].is_string());
}

// The device does not exist, so a usage exit instead of a port exit shows that the option is
// refused before the port is opened.
TEST(ToolWithoutReader, CodesAndKeysAreNotTakenFromTheCommandLine) {
  for (const char* option : {"--code", "--pin", "--password"}) {
    Ran r = RunTool({"--device", "/nonexistent/ttyX", "--card", "sle4442", "code", "check",
                     option, "FFFFFF"});
    EXPECT_EQ(r.rc, kExitUsage) << option;
  }
  Ran key = RunTool({"encrypt", "--in", "/dev/null", "--out", "/dev/null", "--key", "0123456789ABCDEF"});
  EXPECT_EQ(key.rc, kExitUsage);
}

TEST(ToolWithoutReader, TheCodeTableListsEveryLibraryCode) {
  nlohmann::json doc = Json(RunTool({"--json", "codes"}));
  std::vector<int> codes;
  for (const auto& row : doc["codes"]) codes.push_back(row["code"]);
  for (int code : {-1, -128, -129, -130, -132, -135}) {
    EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
  }
  EXPECT_EQ(Explain(-132).rfind("IC_ERR_TIMEOUT (-132): the reader did not answer", 0), 0u);
}

TEST(ToolWithoutReader, EncryptsAFileWithTheKeyFromStdin) {
  char dir[] = "/tmp/zelmar-des-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The destructor removes the directory also when a failed ASSERT returns early.
  struct Cleanup {
    const char* dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  std::string plain = std::string(dir) + "/plain", sealed = std::string(dir) + "/sealed",
              back = std::string(dir) + "/back";
  {
    FILE* f = std::fopen(plain.c_str(), "wb");
    const unsigned char block[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::fwrite(block, 1, sizeof block, f);
    std::fclose(f);
  }
  const std::string key = "133457799BBCDFF1\n";  // the FIPS 46 worked example
  Ran enc = RunTool({"encrypt", "--in", plain, "--out", sealed}, key);
  ASSERT_EQ(enc.rc, 0) << enc.err;
  // Here the key comes through a key file path that leads to stdin. Only the exit code is checked,
  // and the decrypt below overwrites `back`.
  Ran hex = RunTool({"--json", "encrypt", "--in", plain, "--out", back, "--key-file", "/dev/stdin"}, key);
  EXPECT_EQ(hex.rc, 0) << hex.err;
  std::ifstream in(sealed, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  // The 5 bytes gain three bytes of 03 to make 8; decrypting with --pad takes those three off
  // again.
  EXPECT_EQ(std::filesystem::file_size(sealed), 8u);
  EXPECT_EQ(RunTool({"decrypt", "--pad", "--in", sealed, "--out", back}, key).rc, 0);
  EXPECT_EQ(std::filesystem::file_size(back), 5u);
  EXPECT_EQ(RunTool({"decrypt", "--pad", "--in", sealed, "--out", back}, "0000000000000000\n").rc,
            kExitUsage);
}

// One software reader per test, serving the named card.
class ToolWithReader : public ::testing::Test {
 protected:
  // image: the card as JSON, or empty for a fresh card.
  void Start(const std::string& card, const std::string& image = "") {
    // GTEST_SKIP returns from Start only and leaves reader_ null, so a test has to check
    // IsSkipped() itself before it calls Tool.
    if (Env("ZELMAR_READER").empty()) GTEST_SKIP() << "zelmar-reader not built";
    card_ = card;
    std::vector<std::string> args{"--card", card};
    if (!image.empty()) {
      char path[] = "/tmp/zelmar-tool-test-XXXXXX";
      int fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
      close(fd);
      image_ = path;
      args.insert(args.end(), {"--image", image_, "--no-save"});
    }
    reader_ = std::make_unique<ReaderProcess>(Env("ZELMAR_READER"), args);
  }
  void TearDown() override {
    // The reader object goes first, so the image file is not removed while that object still
    // exists. image_ is empty for a fresh card, and then there is nothing to unlink.
    reader_.reset();
    if (!image_.empty()) unlink(image_.c_str());
  }
  // Each call is a new process that opens the port and selects the card again, while the reader in
  // reader_ lives on, so what one command changed on the card is seen by the next.
  Ran Tool(std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> all{"--device", reader_->Path(), "--card", card_};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(all, input);
  }
  // Reading the counter presents no code, so this can be called between attempts without using one
  // up.
  int AttemptsLeft() {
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
  EXPECT_EQ(Json(refused)["error"]["code"], -0xC7);
  EXPECT_NE(refused.err.find("READER_NEED_CODE (-199)"), std::string::npos) << refused.err;

  Ran write = Tool({"--json", "write", "0x40", "--hex", "48 65 6C 6C 6F", "--present"}, "FFFFFF\n");
  ASSERT_EQ(write.rc, 0) << write.err;
  EXPECT_EQ(Json(write)["verified"], true);
  EXPECT_EQ(Json(write)["attempts_left"], 3);

  Ran read = Tool({"--json", "read", "64", "5"});
  ASSERT_EQ(read.rc, 0) << read.err;
  nlohmann::json doc = Json(read);
  EXPECT_EQ(doc["address"], 64);
  EXPECT_EQ(doc["count"], 5);
  EXPECT_EQ(doc["data"], "48656C6C6F");

  Ran text = Tool({"read", "64", "5"});
  EXPECT_NE(text.out.find("0040  48 65 6C 6C 6F"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("|Hello|"), std::string::npos) << text.out;

  Ran dump = Tool({"--json", "dump"});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  doc = Json(dump);
  // Two hex digits per byte: 256 bytes give 512 digits, and byte 64 starts at digit 128.
  EXPECT_EQ(doc["data"].get<std::string>().size(), 512u);
  EXPECT_EQ(doc["data"].get<std::string>().substr(128, 10), "48656C6C6F");
  EXPECT_TRUE(doc["protected"].is_array());
}

TEST_F(ToolWithReader, DumpMarksProtectedBytesAndProtectAddsThem) {
  Start("sle4442", R"({"card": "sle4442", "memory": [{"at": 0, "hex": "A2131091"}],
                      "protected": [0, 1, 2, 3]})");
  if (IsSkipped()) return;
  Ran dump = Tool({"dump"});
  ASSERT_EQ(dump.rc, 0) << dump.err;
  // The star takes the place of the space after a protected byte; bytes 4 and 5 have none.
  EXPECT_NE(dump.out.find("0000  A2*13*10*91*FF FF"), std::string::npos) << dump.out;

  EXPECT_EQ(Tool({"protect", "0x10", "2", "--present"}, "FFFFFF\n").rc, kExitUsage);  // no --yes
  Ran protect = Tool({"protect", "0x10", "2", "--present", "--yes"}, "FFFFFF\n");
  ASSERT_EQ(protect.rc, 0) << protect.err;
  EXPECT_EQ(Json(Tool({"--json", "dump"}))["protected"], nlohmann::json({0, 1, 2, 3, 16, 17}));
  EXPECT_EQ(Tool({"protect", "30", "4", "--yes"}).rc, kExitUsage);  // past the flagged bytes
}

TEST_F(ToolWithReader, CodeCheckMindsTheCounter) {
  Start("sle4442");
  if (IsSkipped()) return;
  // The counter goes 3, 2, 1 over two wrong codes, then back to 3 with the right one. The one
  // reader that serves the whole test keeps it between runs.
  ASSERT_EQ(AttemptsLeft(), 3);
  Ran wrong = Tool({"code", "check"}, "123456\n");
  EXPECT_EQ(wrong.rc, kExitCode);
  EXPECT_NE(wrong.err.find("2 attempts left"), std::string::npos) << wrong.err;
  EXPECT_EQ(Tool({"code", "check"}, "654321\n").rc, kExitCode);
  ASSERT_EQ(AttemptsLeft(), 1);

  // With one attempt left the code is not presented without --force.
  Ran kept = Tool({"--json", "code", "check"}, "FFFFFF\n");
  EXPECT_EQ(kept.rc, kExitCode);
  EXPECT_EQ(Json(kept)["error"]["name"], "LAST_ATTEMPT");
  EXPECT_EQ(AttemptsLeft(), 1);

  Ran right = Tool({"--json", "code", "check", "--force"}, "FF FF FF\n");
  ASSERT_EQ(right.rc, 0) << right.err;
  EXPECT_EQ(Json(right)["accepted"], true);
  EXPECT_EQ(Json(right)["attempts_left"], 3);
}

TEST_F(ToolWithReader, CodeChangeTakesBothCodesFromStdin) {
  Start("sle4442");
  if (IsSkipped()) return;
  // The first line is the code in force, the second its replacement.
  ASSERT_EQ(Tool({"code", "change"}, "FFFFFF\n123456\n").rc, 0);
  EXPECT_EQ(Tool({"code", "check"}, "FFFFFF\n").rc, kExitCode);
  EXPECT_EQ(Tool({"code", "check"}, "123456\n").rc, 0);
  // With no input, stdin ends at once, and the tool has to report the missing code as a usage
  // error.
  Ran none = Tool({"code", "check"});
  EXPECT_EQ(none.rc, kExitUsage);
  EXPECT_NE(none.err.find("no code"), std::string::npos) << none.err;
}

// Each of the five memory bytes gives one octal digit by its number of set bits: 00 01 7F 1F 00
// has 0, 1, 7, 5 and 0 of them, so the value is 1 x 512 + 7 x 64 + 5 x 8 = 1000.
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
  // The card holds 990 by now, so asking for the original 1000 must be refused and leave the value
  // alone.
  Ran too_much = Tool({"deduct", std::to_string(value)});
  EXPECT_EQ(too_much.rc, kExitRefused);
  EXPECT_EQ(Json(Tool({"--json", "value"}))["value"], value - 10);
}

}  // namespace
}  // namespace zelmar::tool
