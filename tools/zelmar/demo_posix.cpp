// zelmar demo: a short session against the software reader on pseudo-terminals, to show what
// the tool does without any hardware. Every step is the tool's own command line, printed
// before it runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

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

// What an interrupted demo leaves to clean up, kept where a signal handler can reach it
// without allocating: the software readers it started, the files of its scratch folder (code
// files among them) and the folder. A signal (Ctrl-C, SIGTERM, SIGHUP, a closed pipe) stops
// the readers, removes the files and the folder, and then ends the demo as the signal would.
namespace leftovers {

constexpr int kMaxReaders = 4;
constexpr int kMaxFiles = 16;
volatile sig_atomic_t reader_count = 0;
pid_t readers[kMaxReaders];
volatile sig_atomic_t file_count = 0;
char files[kMaxFiles][PATH_MAX];
char folder[PATH_MAX];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction previous[std::size(kSignals)];

void CleanUp() {
  for (sig_atomic_t i = 0; i < reader_count; ++i) kill(readers[i], SIGTERM);
  for (sig_atomic_t i = 0; i < file_count; ++i) unlink(files[i]);
  if (folder[0] != '\0') rmdir(folder);
}

void OnSignal(int signal) {
  CleanUp();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void Keep(char (&slot)[PATH_MAX], const std::string& path) {
  std::snprintf(slot, PATH_MAX, "%s", path.c_str());
}

void AddFile(const std::string& path) {
  if (file_count >= kMaxFiles) Fail(kExitInternal, "INTERNAL", "the demo made too many files");
  Keep(files[file_count], path);
  file_count = file_count + 1;
}

void AddReader(pid_t pid) {
  if (reader_count >= kMaxReaders)
    Fail(kExitInternal, "INTERNAL", "the demo started too many readers");
  readers[reader_count] = pid;
  reader_count = reader_count + 1;
}

void DropReader(pid_t pid) {
  for (sig_atomic_t i = 0; i < reader_count; ++i) {
    if (readers[i] != pid) continue;
    reader_count = reader_count - 1;
    readers[i] = readers[reader_count];
    return;
  }
}

void Arm(const std::string& dir) {
  Keep(folder, dir);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &action, &previous[i]);
}

void Disarm() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &previous[i], nullptr);
  reader_count = 0;
  file_count = 0;
  folder[0] = '\0';
}

}  // namespace leftovers

// A reader of the demo: stopped by its own destructor, or by the signal handler meanwhile.
class DemoReader {
 public:
  explicit DemoReader(std::unique_ptr<ReaderProcess> process) : process_(std::move(process)) {
    leftovers::AddReader(process_->Pid());
  }
  ~DemoReader() { leftovers::DropReader(process_->Pid()); }
  ReaderProcess* operator->() const { return process_.get(); }

 private:
  std::unique_ptr<ReaderProcess> process_;
};

class Demo {
 public:
  Demo(std::string reader, bool json) : reader_(std::move(reader)), json_(json) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = base + "/zelmar-demo.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      Fail(kExitFile, "FILE", fmt::format("cannot make a scratch folder in {}", base));
    }
    dir_ = pattern;
    leftovers::Arm(dir_.string());
  }
  ~Demo() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    leftovers::Disarm();
  }

  fs::path File(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    leftovers::AddFile(p.string());
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);  // codes among them
    return p;
  }

  // Starts the software reader for one card image, with its trace on. The image is not saved
  // back, so every demo starts from the same cards.
  std::unique_ptr<DemoReader> StartReader(const std::string& card, const std::string& image) {
    fs::path link = dir_ / card;
    fs::path file = File(card + ".json", image);
    leftovers::AddFile(link.string());
    auto reader = std::make_unique<DemoReader>(std::make_unique<ReaderProcess>(
        reader_, std::vector<std::string>{"--card", card, "--image", file.string(), "--no-save",
                                          "--trace", "--link", link.string()}));
    link_ = link.string();
    return reader;
  }
  const std::string& Link() const { return link_; }

  void Heading(const std::string& text) {
    if (json_) return;
    if (isatty(STDOUT_FILENO)) {
      fmt::print("\n\033[1m== {}\033[0m\n", text);
    } else {
      fmt::print("\n== {}\n", text);
    }
    std::fflush(stdout);
  }
  void Note(const std::string& text) {
    if (json_) return;
    fmt::print("   {}\n", text);
    std::fflush(stdout);
  }

  // Prints the command line and runs it in this process; returns its exit code.
  // With --json the step's own output is dropped and the step recorded for the one document.
  int Run(const std::vector<std::string>& args, int expect = 0) {
    std::string shown = "zelmar";
    for (const std::string& a : args) shown += " " + a;
    if (!json_) fmt::print("\n$ {}\n", shown);
    std::fflush(stdout);
    std::vector<std::string> argv{"zelmar"};
    argv.insert(argv.end(), args.begin(), args.end());
    int rc = 0;
    if (json_) {
      const int kept = dup(STDOUT_FILENO), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(null, STDOUT_FILENO);
      close(null);
      rc = RunCommandLine(argv);
      std::fflush(stdout);
      dup2(kept, STDOUT_FILENO);
      close(kept);
      steps_.push_back({{"command", shown}, {"exit", rc}, {"expected", expect}});
    } else {
      rc = RunCommandLine(argv);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (rc != 0 && !json_) fmt::print("(exit code {})\n", rc);
    if (rc != expect) {
      failures_++;
      if (!json_) fmt::print("   the demo expected exit code {} here\n", expect);
    }
    return rc;
  }

  int Failures() const { return failures_; }
  bool Json() const { return json_; }
  const nlohmann::json& Steps() const { return steps_; }
  const fs::path& Dir() const { return dir_; }

 private:
  std::string reader_;
  bool json_;
  std::string link_;
  fs::path dir_;
  int failures_ = 0;
  nlohmann::json steps_ = nlohmann::json::array();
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
    Demo demo(program, o.json);
    if (!o.json) {
      fmt::print("zelmar demo: the tool against the software reader ({}), no hardware needed.\n",
                 program);
    }

    {
      demo.Heading("An SLE4442 card: 256 bytes, a 3-byte code, 3 attempts");
      auto reader = demo.StartReader("sle4442", kSle4442Image);
      const std::string dev = demo.Link();
      demo.Note("the software reader serves it on " + (*reader)->Path() + ", linked as " + dev);
      demo.Run({"--device", dev, "status"});
      demo.Run({"--device", dev, "--card", "sle4442", "dump"});
      demo.Note(
          "a wrong code costs an attempt (codes come from a file, stdin or a prompt, "
          "never from the command line):");
      demo.Run({"--device", dev, "--card", "sle4442", "code", "check", "--code-file",
                demo.File("wrong-code", "123456\n").string()},
               kExitCode);
      demo.Run({"--device", dev, "--card", "sle4442", "counter"});
      demo.Note("writes need the code; the right one gives the attempts back:");
      demo.Run({"--device", dev, "--card", "sle4442", "write", "0x40", "--hex",
                "48656C6C6F2C2063617264", "--present", "--code-file",
                demo.File("code", "FFFFFF\n").string()});
      (*reader)->Lines(200);
      (*reader)->Clear();
      demo.Run({"--device", dev, "--card", "sle4442", "read", "0x40", "11"});
      demo.Note("the line traffic of that read, as the reader's --trace prints it:");
      for (const std::string& line : LastExchange((*reader)->Lines(300))) demo.Note("  " + line);
    }
    {
      demo.Heading("A 4406 counter card: a value in five counter stages");
      auto reader = demo.StartReader("4406", k4406Image);
      const std::string dev = demo.Link();
      demo.Run({"--device", dev, "--card", "4406", "value"});
      demo.Run({"--device", dev, "--card", "4406", "deduct", "250"});
      demo.Run({"--device", dev, "--card", "4406", "--json", "value"});
    }
    if (o.json) {
      fmt::print("{}\n", nlohmann::json({{"ok", demo.Failures() == 0},
                                         {"reader", program},
                                         {"steps", demo.Steps()},
                                         {"failures", demo.Failures()}})
                             .dump(2));
      std::fflush(stdout);
      return demo.Failures() == 0 ? kExitOk : kExitInternal;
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
