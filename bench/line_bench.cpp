// Time on the line: the Linux library against the software reader program on a
// pseudo-terminal. Paced (every byte at the wire time of 9600 baud 8N1), each call's wall
// time is set against the wire time of the bytes that crossed the line, as the reader counted
// them; unpaced, what is left is the cost of the turns of the line themselves.
//
//   line_bench [--reader PATH] [--no-pace] [--quick] [--cases a,b,...]
//              [--markdown FILE] [--data FILE]
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zelmar32.h"

extern char** environ;

namespace {

constexpr double kByteWireUs = 1e6 / 960.0;  // 10 bits at 9600 baud

double NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double ProcessCpuUs() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(use.ru_utime) + us(use.ru_stime);
}

long MaxRssKiB() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "line_bench: %s\n", why.c_str());
  std::exit(2);
}

// The library's own turnaround: from the return of the read that brought the reader's byte
// to the library's write of its answer. libc's read and write are wrapped here (the
// executable's definitions come first for the library's calls); only the thread that runs
// the calls records, and only while a call runs.
thread_local bool tWatching = false;
double gLastReadUs = -1;
std::vector<double> gTurnsUs;

template <typename Fn>
Fn* Next(const char* name) {
  return reinterpret_cast<Fn*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static auto* const real = Next<ssize_t(int, void*, size_t)>("read");
  const ssize_t n = real(fd, buffer, count);
  if (tWatching && n > 0) gLastReadUs = NowUs();
  return n;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static auto* const real = Next<ssize_t(int, const void*, size_t)>("write");
  if (tWatching && gLastReadUs >= 0) {
    gTurnsUs.push_back(NowUs() - gLastReadUs);
    gLastReadUs = -1;
  }
  return real(fd, buffer, count);
}

namespace {

// Bytes that crossed the line each way, as the reader counted them.
struct LineCount {
  std::uint64_t fromHost = 0;
  std::uint64_t toHost = 0;
};

// The reader counts the bytes of the line and prints them on its standard error when it
// stops: "zelmar-reader: bytes from host N, to host M".
std::optional<LineCount> ParseCount(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::optional<LineCount> found;
  while (std::getline(lines, line)) {
    const auto from = line.find("from host");
    const auto to = line.find("to host");
    if (from == std::string::npos || to == std::string::npos) continue;
    LineCount count;
    if (std::sscanf(line.c_str() + from, "from host %llu",
                    reinterpret_cast<unsigned long long*>(&count.fromHost)) != 1 ||
        std::sscanf(line.c_str() + to, "to host %llu",
                    reinterpret_cast<unsigned long long*>(&count.toHost)) != 1) {
      continue;
    }
    found = count;
  }
  return found;
}

// The software reader program, serving one card on a pseudo-terminal.
class ReaderProcess {
 public:
  ReaderProcess(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) Die("pipe");
    char errName[] = "/tmp/line-bench-XXXXXX";
    errFd_ = ::mkstemp(errName);
    if (errFd_ < 0) Die("temporary file");
    ::unlink(errName);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
    const int spawned =
        program.find('/') == std::string::npos
            ? posix_spawnp(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ)
            : posix_spawn(&pid_, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) Die("cannot start " + program + ": " + std::strerror(spawned));
    out_ = out[0];

    // The first line of its output is the pseudo-terminal's path.
    const double deadline = NowUs() + 5e6;
    while (path_.empty() || path_.back() != '\n') {
      pollfd p{out_, POLLIN, 0};
      const int left = static_cast<int>((deadline - NowUs()) / 1000);
      if (left <= 0 || ::poll(&p, 1, left) <= 0) Die("the reader printed no path");
      char c = 0;
      if (::read(out_, &c, 1) != 1) Die("the reader ended early: " + ErrorText());
      path_ += c;
    }
    path_.pop_back();
    // Keep draining its output (a trace, if asked for) so it never blocks on a full pipe.
    drain_ = std::thread([fd = out_] {
      char buffer[4096];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~ReaderProcess() {
    Stop();
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  const std::string& Path() const { return path_; }

  // Stops the reader and returns what it wrote on its standard error.
  std::string Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return ErrorText();
  }

 private:
  std::string ErrorText() const {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(errFd_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int errFd_ = -1;
  std::string path_;
  std::thread drain_;
};

struct Case {
  std::string name;
  std::string label;              // short, for the chart
  std::vector<std::string> card;  // the reader's arguments for the card it serves
  int exchanges;                  // link exchanges per call
  int calls;                      // measured calls (paced)
  int warmups;                    // calls before them, back to back
  std::function<IcResult(ReaderHandle)> call;
};

struct Summary {
  double median = 0, low = 0, high = 0;
};

Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Summary s;
  if (v.empty()) return s;
  const std::size_t n = v.size();
  s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  return s;
}

struct Outcome {
  std::string name;
  std::string label;
  int exchanges = 0;
  int calls = 0;
  double fromHostPerCall = 0, toHostPerCall = 0;
  double wireMs = 0;  // per call
  Summary wallMs;     // per call
  Summary ratio;      // wall / wire, per call
  double cpuUsPerExchange = 0;
  Summary turnUs;  // the library's turnaround, per turn of the line
  long rssGrowthKiB = 0;
  bool counted = false;
};

Outcome Run(const Case& c, const std::string& reader, bool paced, double scale) {
  Outcome o;
  o.name = c.name;
  o.label = c.label;
  o.exchanges = c.exchanges;
  o.calls = std::max(1, static_cast<int>(std::lround(c.calls * scale)));

  // The reader answers at once: what is measured is the wire and the library, not a model of
  // a reader's own think time.
  std::vector<std::string> args = c.card;
  args.insert(args.end(), {"--turnaround-us", "0", "--execute-us", "0"});
  if (paced) args.push_back("--pace");
  ReaderProcess process(reader, args);
  const ReaderHandle handle = IC_InitCommDevice(process.Path().c_str());
  if (handle == -1) Die("cannot open " + process.Path());

  // Back to back, as an application runs them: the last byte of a call (its ACK) is still on
  // the wire when the next call starts, and the next call waits behind it.
  for (int i = 0; i < c.warmups; ++i) {
    if (const IcResult r = c.call(handle); r != 0) {
      Die(c.name + ": warm-up call returned " + std::to_string(r));
    }
  }
  std::vector<double> wall;
  wall.reserve(static_cast<std::size_t>(o.calls));
  gTurnsUs.clear();
  gTurnsUs.reserve(static_cast<std::size_t>(o.calls) * c.exchanges * 4);
  const long rssBefore = MaxRssKiB();
  const double cpuBefore = ProcessCpuUs();
  for (int i = 0; i < o.calls; ++i) {
    gLastReadUs = -1;
    tWatching = true;
    const double start = NowUs();
    const IcResult r = c.call(handle);
    const double end = NowUs();
    tWatching = false;
    if (r != 0) Die(c.name + ": call returned " + std::to_string(r));
    wall.push_back((end - start) / 1000.0);
  }
  const double cpuUs = ProcessCpuUs() - cpuBefore;
  o.turnUs = Summarise(gTurnsUs);
  o.rssGrowthKiB = MaxRssKiB() - rssBefore;
  o.cpuUsPerExchange = cpuUs / (static_cast<double>(o.calls) * c.exchanges);

  // Let the reader take the last ACK before it is stopped and counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  IC_ExitComm(handle);
  const std::string errors = process.Stop();
  if (const auto count = ParseCount(errors)) {
    const double callsOnLine = o.calls + c.warmups;
    o.counted = true;
    o.fromHostPerCall = static_cast<double>(count->fromHost) / callsOnLine;
    o.toHostPerCall = static_cast<double>(count->toHost) / callsOnLine;
    o.wireMs = (o.fromHostPerCall + o.toHostPerCall) * kByteWireUs / 1000.0;
    std::vector<double> ratios;
    for (double w : wall) ratios.push_back(w / o.wireMs);
    o.ratio = Summarise(ratios);
  } else {
    std::fprintf(stderr, "line_bench: %s: the reader reported no byte counts\n", c.name.c_str());
  }
  o.wallMs = Summarise(wall);
  return o;
}

std::string Fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// The floor the pseudo-terminal sets: one byte one way, the far side woken from poll as the
// line wakes the library (half the median round trip between two processes, a millisecond
// apart as on a paced line), and the processor time of one such write and wake-up.
struct Floor {
  double hopUs = 0;
  double cpuUsPerTrip = 0;
};

double ThreadCpuUs() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

Floor PtyFloor() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return {};
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return {};
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  auto take = [](int fd) {
    char c = 0;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      if (::read(fd, &c, 1) == 1) return true;
    }
  };
  constexpr int kTrips = 500;
  const pid_t echo = ::fork();
  if (echo == 0) {
    for (int i = 0; i < kTrips; ++i) {
      if (!take(master)) break;
      const char c = 'e';
      if (::write(master, &c, 1) != 1) break;
    }
    ::_exit(0);
  }
  std::vector<double> trips;
  double cpuUs = 0;
  for (int i = 0; i < kTrips; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    const char c = 'p';
    const double cpuStart = ThreadCpuUs();
    const double start = NowUs();
    if (::write(slave, &c, 1) != 1 || !take(slave)) break;
    trips.push_back(NowUs() - start);
    cpuUs += ThreadCpuUs() - cpuStart;
  }
  ::waitpid(echo, nullptr, 0);
  ::close(slave);
  ::close(master);
  if (trips.empty()) return {};
  return Floor{Summarise(trips).median / 2, cpuUs / static_cast<double>(trips.size())};
}

std::string Markdown(const std::vector<Outcome>& outcomes, bool paced, const Floor& floor) {
  std::ostringstream md;
  if (paced) {
    md << "| Call | Exchanges | Bytes to / from reader | Wire time | Wall time, median (min to "
          "max) | Wall / wire, median (min to max) | Wall − wire per exchange | Processor time "
          "per exchange | Library's turnaround per turn, median (max) |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  } else {
    md << "| Call | Exchanges | Wall time per exchange, median (min to max) | Processor time "
          "per exchange | Library's turnaround per turn, median (max) |\n";
    md << "|---|---:|---:|---:|---:|\n";
  }
  long rssGrowth = 0;
  for (const Outcome& o : outcomes) {
    rssGrowth = std::max(rssGrowth, o.rssGrowthKiB);
    md << "| " << o.name << " | " << o.exchanges << " | ";
    if (paced) {
      if (o.counted) {
        md << Fixed(o.fromHostPerCall, 0) << " / " << Fixed(o.toHostPerCall, 0) << " | "
           << Fixed(o.wireMs, 1) << " ms | ";
      } else {
        md << "? | ? | ";
      }
      md << Fixed(o.wallMs.median, 1) << " ms (" << Fixed(o.wallMs.low, 1) << " to "
         << Fixed(o.wallMs.high, 1) << ") | ";
      if (o.counted) {
        md << Fixed(o.ratio.median, 4) << " (" << Fixed(o.ratio.low, 4) << " to "
           << Fixed(o.ratio.high, 4) << ") | "
           << Fixed((o.wallMs.median - o.wireMs) * 1000 / o.exchanges, 0) << " µs | ";
      } else {
        md << "? | ? | ";
      }
    } else {
      const double perExchange = 1000.0 / o.exchanges;
      md << Fixed(o.wallMs.median * perExchange, 0) << " µs ("
         << Fixed(o.wallMs.low * perExchange, 0) << " to " << Fixed(o.wallMs.high * perExchange, 0)
         << ") | ";
    }
    md << Fixed(o.cpuUsPerExchange, 0) << " µs | " << Fixed(o.turnUs.median, 1) << " µs ("
       << Fixed(o.turnUs.high, 1) << ") |\n";
  }
  md << "\nThe pseudo-terminal on this machine: a byte one way, the far side woken from poll, "
     << Fixed(floor.hopUs, 1)
     << " µs (an exchange turns the line six times: " << Fixed(6 * floor.hopUs, 0)
     << " µs); one bare write and wake-up with its read, " << Fixed(floor.cpuUsPerTrip, 1)
     << " µs of processor time. Peak memory (maximum resident set) grew by " << rssGrowth
     << " KiB during the measured calls.\n";
  return md.str();
}

// One row per case for the chart: label, wire, wall median, wall min, wall max (ms), ratio.
std::string Data(const std::vector<Outcome>& outcomes) {
  std::ostringstream data;
  data << "# call\twire_ms\twall_ms\twall_min_ms\twall_max_ms\tratio\n";
  for (const Outcome& o : outcomes) {
    data << '"' << o.label << "\"\t" << Fixed(o.wireMs, 3) << '\t' << Fixed(o.wallMs.median, 3)
         << '\t' << Fixed(o.wallMs.low, 3) << '\t' << Fixed(o.wallMs.high, 3) << '\t'
         << Fixed(o.counted ? o.ratio.median : 0, 5) << '\n';
  }
  return data.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  if (!file) Die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef ZELMAR_READER_PROGRAM
  std::string reader = ZELMAR_READER_PROGRAM;
#else
  std::string reader = "zelmar-reader";
#endif
  bool paced = true;
  double scale = 1.0;
  std::string only;
  std::string markdownPath;
  std::string dataPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--reader") {
      reader = value();
    } else if (arg == "--no-pace") {
      paced = false;
    } else if (arg == "--quick") {
      scale = 0.34;
    } else if (arg == "--cases") {
      only = "," + value() + ",";
    } else if (arg == "--markdown") {
      markdownPath = value();
    } else if (arg == "--data") {
      dataPath = value();
    } else {
      std::fprintf(stderr,
                   "usage: line_bench [--reader PATH] [--no-pace] [--quick] [--cases a,b] "
                   "[--markdown FILE] [--data FILE]\n");
      return arg == "--help" ? 0 : 2;
    }
  }

  static std::vector<unsigned char> buffer(32768);
  static std::vector<unsigned char> source(4096);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
  std::fill(buffer.begin(), buffer.end(), 0x5A);  // touched now, not during a call
  static const unsigned char code[3] = {0xFF, 0xFF, 0xFF};

  const std::vector<std::string> memoryCard{"--card", "eeprom32", "--size", "32768"};
  const std::vector<std::string> codeCard{"--card", "sle4442"};
  auto readOf = [](int count) {
    return [count](ReaderHandle h) { return IC_Read(h, 0, count, buffer.data()); };
  };
  auto writeOf = [](int count) {
    return [count](ReaderHandle h) { return IC_Write(h, 0, count, source.data()); };
  };
  // The count travels in the low 16 bits, signed: 32767 is the longest single read.
  const std::vector<Case> cases{
      {"IC_Read 256 B", "read 256 B", memoryCard, 1, 21, 1, readOf(256)},
      {"IC_Read 4 KiB", "read 4 KiB", memoryCard, 16, 5, 1, readOf(4096)},
      {"IC_Read 32 KiB - 1", "read 32 KiB", memoryCard, 128, 3, 0, readOf(32767)},
      {"IC_Write 250 B", "write 250 B", memoryCard, 1, 21, 1, writeOf(250)},
      {"IC_Write 4 KiB", "write 4 KiB", memoryCard, 17, 5, 1, writeOf(4096)},
      {"IC_CheckPass_SLE4442", "code check", codeCard, 1, 41, 1,
       [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, code); }},
  };

  std::vector<Outcome> outcomes;
  for (const Case& c : cases) {
    if (!only.empty() && only.find("," + c.name + ",") == std::string::npos) continue;
    std::fprintf(stderr, "line_bench: %s (%s)...\n", c.name.c_str(), paced ? "paced" : "unpaced");
    // Unpaced calls are quick: take more of them.
    outcomes.push_back(Run(c, reader, paced, paced ? scale : scale * 10));
  }

  const std::string md = Markdown(outcomes, paced, PtyFloor());
  std::fputs(md.c_str(), stdout);
  if (!markdownPath.empty()) WriteFile(markdownPath, md);
  if (!dataPath.empty()) WriteFile(dataPath, Data(outcomes));

  bool ok = true;
  for (const Outcome& o : outcomes) {
    if (paced && o.counted && std::fabs(o.ratio.median - 1.0) > 0.01) {
      std::fprintf(stderr, "line_bench: %s: wall time %.2f%% off the wire time (goal: 1%%)\n",
                   o.name.c_str(), (o.ratio.median - 1.0) * 100);
      ok = false;
    }
    if (o.rssGrowthKiB > 8) {
      std::fprintf(stderr, "line_bench: %s: peak memory grew by %ld KiB\n", o.name.c_str(),
                   o.rssGrowthKiB);
    }
  }
  return ok ? 0 : 1;
}
