// zelmar demo: a short session against the software reader on pseudo-terminals, to show what
// the tool does without any hardware. Every step is the tool's own command line, printed
// before it runs.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zelmar/commands.h"
#include "zelmar/results.h"
#include "zelmar/spawn.h"

namespace zelmar::tool {
namespace {

namespace fs = std::filesystem;

// An SLE4442 as issued: the usual header in bytes 0 to 3 (protected), some issuer data, the
// code FFFFFF with all three attempts.
constexpr const char* kSle4442Image = R"({
  "card": "sle4442", "size": 256,
  "memory": [ { "at": 0, "hex": "A2131091FFFF81150000000000000000" },
              { "at": 32, "hex": "5A454C4D41522064656D6F2063617264" } ],
  "protected": [ 0, 1, 2, 3 ],
  "secret": "FFFFFF", "errorCounter": 7, "fused": false
})";

// A personalised 4406 (fuse bit clear) holding 1000 units: stages 0 1 7 5 0, octal 1750.
constexpr const char* k4406Image = R"({
  "card": "4406", "size": 13,
  "memory": [ { "at": 0, "hex": "1122334455667788" }, { "at": 8, "hex": "00017F1F00" } ],
  "secret": "FFFFFF", "fused": false
})";

// The trace lines of the last exchange: from the last request byte 55 the host sent.
std::vector<std::string> LastExchange(const std::vector<std::string>& lines) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t at = lines[i].find("host  ->");
    if (at == std::string::npos) continue;
    std::string rest = lines[i].substr(at + 8);
    rest.erase(0, rest.find_first_not_of(' '));
    if (rest.rfind("55 ", 0) == 0 || rest == "55") start = i;
  }
  return {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.end()};
}

class Demo {
 public:
  explicit Demo(std::string reader) : reader_(std::move(reader)) {
    char pattern[] = "/tmp/zelmar-demo.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail(kExitFile, "FILE", "cannot make a scratch folder in /tmp");
    dir_ = pattern;
  }
  ~Demo() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path File(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);  // codes among them
    return p;
  }

  // Starts the software reader for one card image, with its trace on. The image is not saved
  // back, so every demo starts from the same cards.
  std::unique_ptr<ReaderProcess> StartReader(const std::string& card, const std::string& image) {
    fs::path link = dir_ / card;
    fs::path file = File(card + ".json", image);
    auto reader = std::make_unique<ReaderProcess>(
        reader_, std::vector<std::string>{"--card", card, "--image", file.string(), "--no-save",
                                          "--trace", "--link", link.string()});
    link_ = link.string();
    return reader;
  }
  const std::string& Link() const { return link_; }

  void Heading(const std::string& text) {
    if (isatty(STDOUT_FILENO)) {
      fmt::print("\n\033[1m== {}\033[0m\n", text);
    } else {
      fmt::print("\n== {}\n", text);
    }
    std::fflush(stdout);
  }
  void Note(const std::string& text) {
    fmt::print("   {}\n", text);
    std::fflush(stdout);
  }

  // Prints the command line and runs it in this process; returns its exit code.
  int Run(const std::vector<std::string>& args, int expect = 0) {
    std::string shown = "zelmar";
    for (const std::string& a : args) shown += " " + a;
    fmt::print("\n$ {}\n", shown);
    std::fflush(stdout);
    std::vector<std::string> argv{"zelmar"};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = RunCommandLine(argv);
    std::fflush(stdout);
    std::fflush(stderr);
    if (rc != 0) fmt::print("(exit code {})\n", rc);
    if (rc != expect) {
      failures_++;
      fmt::print("   the demo expected exit code {} here\n", expect);
    }
    return rc;
  }

  int Failures() const { return failures_; }
  const fs::path& Dir() const { return dir_; }

 private:
  std::string reader_;
  std::string link_;
  fs::path dir_;
  int failures_ = 0;
};

}  // namespace

int RunDemo(const Options& o) {
  std::string program = FindReaderProgram(o.reader);
  if (program.empty()) {
    fmt::print(stderr,
               "zelmar: the software reader zelmar-reader was not found beside zelmar or on "
               "PATH; build it (cmake --build --preset linux) or give --reader PATH\n");
    return kExitFile;
  }
  try {
    Demo demo(program);
    fmt::print("zelmar demo: the tool against the software reader ({}), no hardware needed.\n",
               program);

    {
      demo.Heading("An SLE4442 card: 256 bytes, a 3-byte code, 3 attempts");
      auto reader = demo.StartReader("sle4442", kSle4442Image);
      const std::string dev = demo.Link();
      demo.Note("the software reader serves it on " + reader->Path() + ", linked as " + dev);
      demo.Run({"--device", dev, "status"});
      demo.Run({"--device", dev, "--card", "sle4442", "dump"});
      demo.Note("a wrong code costs an attempt (codes come from a file, stdin or a prompt, "
                "never from the command line):");
      demo.Run({"--device", dev, "--card", "sle4442", "code", "check", "--code-file",
                demo.File("wrong-code", "123456\n").string()},
               kExitCode);
      demo.Run({"--device", dev, "--card", "sle4442", "counter"});
      demo.Note("writes need the code; the right one gives the attempts back:");
      demo.Run({"--device", dev, "--card", "sle4442", "write", "0x40", "--hex",
                "48656C6C6F2C2063617264", "--present", "--code-file",
                demo.File("code", "FFFFFF\n").string()});
      reader->Lines(200);
      reader->Clear();
      demo.Run({"--device", dev, "--card", "sle4442", "read", "0x40", "11"});
      demo.Note("the line traffic of that read, as the reader's --trace prints it:");
      for (const std::string& line : LastExchange(reader->Lines(300))) demo.Note("  " + line);
    }
    {
      demo.Heading("A 4406 counter card: a value in five counter stages");
      auto reader = demo.StartReader("4406", k4406Image);
      const std::string dev = demo.Link();
      demo.Run({"--device", dev, "--card", "4406", "value"});
      demo.Run({"--device", dev, "--card", "4406", "deduct", "250"});
      demo.Run({"--device", dev, "--card", "4406", "--json", "value"});
    }
    if (demo.Failures() != 0) {
      fmt::print("\nzelmar demo: {} step(s) did not go as expected\n", demo.Failures());
      return kExitInternal;
    }
    fmt::print("\nzelmar demo: done. Try `zelmar --help` and `zelmar COMMAND --help`.\n");
    return kExitOk;
  } catch (const Failure& f) {
    fmt::print(stderr, "zelmar demo: {}\n", f.what());
    return f.ExitCode();
  }
}

}  // namespace zelmar::tool
