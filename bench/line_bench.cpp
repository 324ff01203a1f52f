// Time on the line: the Linux library against the software reader program on a
// pseudo-terminal. Paced (every byte at the wire time of 9600 baud 8N1), each call's wall
// time is set against the wire time of the bytes that crossed the line, as the reader counted
// them; unpaced, what is left is the cost of the turns of the line themselves.
//
// The rig has a floor of its own: every turn of the line crosses the pseudo-terminal and
// wakes the reader process. It is measured with the same reader program answering a status
// poll byte, with no library in between, and taken off to give the library's own share.
// Then many readers at once (16 paced readers, 16 threads of this process), and the cost of a
// USB adapter's latency timer (the reader's --adapter-latency).
//
//   line_bench [--reader PATH] [--no-pace] [--quick] [--cases a,b,...,many] [--readers N]
//              [--markdown FILE] [--data FILE] [--raw FILE]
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
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/reader_program.h"
#include "zelmar32.h"

extern char** environ;

namespace {

constexpr double kByteWireUs = 1e6 / 960.0;  // 10 bits at 9600 baud
// The software reader paces in whole microseconds: a third of one slower than the wire each
// byte, which the rig's floor takes in.
constexpr double kReaderByteUs = 1042;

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

double ThreadCpuUs() {
  rusage use{};
  getrusage(RUSAGE_THREAD, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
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

std::string Fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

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

// The software reader program, serving one card on a pseudo-terminal, its output drained.
class ReaderProcess {
 public:
  ReaderProcess(const std::string& program, const std::vector<std::string>& args)
      : program_(program, args) {
    if (!program_.Started())
      Die("the reader " + program + " printed no path: " + program_.Errors());
    program_.DrainOutput();
  }

  const std::string& Path() const { return program_.Path(); }
  // Stops the reader and returns what it wrote on its standard error.
  std::string Stop() {
    program_.Stop();
    return program_.Errors();
  }

 private:
  zelmar::sim::ReaderProgram program_;
};

struct Case {
  std::string name;
  std::string label;              // short, for the chart
  std::vector<std::string> card;  // the reader's arguments for the card it serves
  int exchanges;                  // link exchanges per call
  int calls;                      // measured calls (paced)
  int warmups;                    // calls before them, back to back
  std::function<IcResult(ReaderHandle)> call;
  double adapterLatencyMs = 0;  // a USB adapter's latency timer in the reader's output
};

// Every exchange turns the line six times: request, go-ahead, frame, acceptance and ready,
// go-on, response.
constexpr int kTurnsPerExchange = 6;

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
  std::vector<double> wallEachMs;
  Summary ratio;  // wall / wire, per call
  double cpuUsPerExchange = 0;
  double cpuPercent = 0;     // of one core, while the calls ran
  Summary turnUs;            // the library's turnaround, per turn of the line
  Summary floorRatio;        // wall / (wire + the rig's floor), per call
  Summary libraryPerTurnUs;  // (wall - wire - floor) per turn, per call
  double adapterLatencyMs = 0;
  long rssGrowthKiB = 0;
  bool counted = false;
};

// The reader answers at once: what is measured is the wire and the library, not a model of a
// reader's own think time.
std::vector<std::string> ReaderArgs(std::vector<std::string> card, bool paced,
                                    double adapterLatencyMs = 0) {
  card.insert(card.end(), {"--turnaround-us", "0", "--execute-us", "0"});
  if (paced) card.push_back("--pace");
  if (adapterLatencyMs > 0)
    card.insert(card.end(), {"--adapter-latency", Fixed(adapterLatencyMs, 3)});
  return card;
}

// The rig's own floor per turn of the line: this process writes a status poll byte to a
// reader program's pseudo-terminal and waits for its answer, no library in between. Paced,
// the two bytes' wire time is taken off; what is left, halved, is one turn. A shared machine
// drifts, so a thread of its own takes the floor all along, a trip every few milliseconds
// from a reader of its own beside the calls' reader, and every call is set against the trips
// made while it ran.
class FloorProbe {
 public:
  FloorProbe(const std::string& reader, bool paced)
      : paced_(paced), process_(reader, ReaderArgs({"--card", "sle4442"}, paced)) {
    fd_ = ::open(process_.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) Die("cannot open " + process_.Path());
    termios raw{};
    ::tcgetattr(fd_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd_, TCSANOW, &raw);
    trips_.reserve(1 << 18);  // no growth while calls are measured
    thread_ = std::thread([this] { Probe(); });
  }
  ~FloorProbe() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FloorProbe(const FloorProbe&) = delete;
  FloorProbe& operator=(const FloorProbe&) = delete;

  // The median turn of the trips that started between the two times (the nearest trip when
  // none did).
  double TurnUs(double fromUs, double toUs) {
    std::lock_guard lock(mutex_);
    std::vector<double> inside;
    const Trip* nearest = nullptr;
    for (const Trip& t : trips_) {
      if (t.startUs >= fromUs && t.startUs <= toUs) inside.push_back(t.turnUs);
      if (nearest == nullptr ||
          std::fabs(t.startUs - fromUs) < std::fabs(nearest->startUs - fromUs)) {
        nearest = &t;
      }
    }
    if (!inside.empty()) return Summarise(inside).median;
    return nearest != nullptr ? nearest->turnUs : 0;
  }
  Summary All() {
    std::lock_guard lock(mutex_);
    std::vector<double> turns;
    for (const Trip& t : trips_) turns.push_back(t.turnUs);
    return Summarise(turns);
  }

 private:
  struct Trip {
    double startUs;
    double turnUs;
  };
  void Probe() {
    constexpr std::uint8_t kStatusPoll = 0x99;
    while (!stop_) {
      const double start = NowUs();
      if (::write(fd_, &kStatusPoll, 1) != 1) Die("floor: write failed");
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) Die("floor: no answer");
      std::uint8_t answer = 0;
      if (::read(fd_, &answer, 1) != 1) Die("floor: read failed");
      const double turn = (NowUs() - start - (paced_ ? 2 * kByteWireUs : 0)) / 2;
      {
        std::lock_guard lock(mutex_);
        if (trips_.size() < trips_.capacity()) trips_.push_back({start, turn});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  bool paced_;
  ReaderProcess process_;
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<Trip> trips_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Outcome Run(const Case& c, const std::string& reader, bool paced, double scale, FloorProbe& floor) {
  Outcome o;
  o.name = c.name;
  o.label = c.label;
  o.exchanges = c.exchanges;
  o.adapterLatencyMs = c.adapterLatencyMs;
  o.calls = std::max(1, static_cast<int>(std::lround(c.calls * scale)));

  ReaderProcess process(reader, ReaderArgs(c.card, paced, c.adapterLatencyMs));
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
  std::vector<double> startUs, endUs;
  startUs.reserve(static_cast<std::size_t>(o.calls));
  endUs.reserve(static_cast<std::size_t>(o.calls));
  // This thread's processor time: the calls run on it, the floor's trips on another.
  const double cpuBefore = ThreadCpuUs();
  for (int i = 0; i < o.calls; ++i) {
    gLastReadUs = -1;
    tWatching = true;
    const double start = NowUs();
    const IcResult r = c.call(handle);
    const double end = NowUs();
    tWatching = false;
    if (r != 0) Die(c.name + ": call returned " + std::to_string(r));
    wall.push_back((end - start) / 1000.0);
    startUs.push_back(start);
    endUs.push_back(end);
  }
  const double cpuUs = ThreadCpuUs() - cpuBefore;
  std::vector<double> floorTurnUs;
  for (std::size_t i = 0; i < wall.size(); ++i)
    floorTurnUs.push_back(floor.TurnUs(startUs[i], endUs[i]));
  double wallTotalMs = 0;
  for (const double w : wall) wallTotalMs += w;
  o.cpuPercent = cpuUs / (wallTotalMs * 1000) * 100;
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
    std::vector<double> ratios, floorRatios, ownPerTurn;
    const double turns = static_cast<double>(c.exchanges * kTurnsPerExchange);
    const double pacingMs =
        paced ? (o.fromHostPerCall + o.toHostPerCall) * (kReaderByteUs - kByteWireUs) / 1000 : 0;
    for (std::size_t i = 0; i < wall.size(); ++i) {
      const double floorMs = turns * floorTurnUs[i] / 1000 + pacingMs;
      ratios.push_back(wall[i] / o.wireMs);
      floorRatios.push_back(wall[i] / (o.wireMs + floorMs));
      ownPerTurn.push_back((wall[i] - o.wireMs - floorMs) * 1000 / turns);
    }
    o.ratio = Summarise(ratios);
    o.floorRatio = Summarise(floorRatios);
    o.libraryPerTurnUs = Summarise(ownPerTurn);
  } else {
    std::fprintf(stderr, "line_bench: %s: the reader reported no byte counts\n", c.name.c_str());
  }
  o.wallMs = Summarise(wall);
  o.wallEachMs = wall;
  return o;
}

// The floor the pseudo-terminal sets: one byte one way, the far side woken from poll as the
// line wakes the library (half the median round trip between two processes, a millisecond
// apart as on a paced line), and the processor time of one such write and wake-up.
struct Floor {
  double hopUs = 0;
  double cpuUsPerTrip = 0;
};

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

// Many readers at once: one paced reader program and one handle per thread, every thread
// reading 256 bytes a call, all starting together.
struct ManyOutcome {
  int readers = 0;
  int calls = 0;
  Summary ratio;       // each reader's median wall / wire
  Summary cpuPercent;  // each thread's processor time, % of one core while it ran
  double processCpuPercentPerReader = 0;
  bool counted = false;
};

ManyOutcome RunManyReaders(const std::string& reader, int readers, int calls) {
  ManyOutcome o;
  o.readers = readers;
  o.calls = calls;
  const std::vector<std::string> card{"--card", "eeprom32", "--size", "32768"};
  std::vector<std::unique_ptr<ReaderProcess>> processes;
  std::vector<ReaderHandle> handles;
  for (int i = 0; i < readers; ++i) {
    processes.push_back(std::make_unique<ReaderProcess>(reader, ReaderArgs(card, true)));
    handles.push_back(IC_InitCommDevice(processes.back()->Path().c_str()));
    if (handles.back() == -1) Die("cannot open " + processes.back()->Path());
  }
  std::vector<std::vector<double>> wallMs(static_cast<std::size_t>(readers));
  std::vector<double> threadCpuPercent(static_cast<std::size_t>(readers));
  std::barrier start(readers + 1);
  std::barrier done(readers + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&, i] {
      static thread_local std::vector<unsigned char> buffer(256);
      const auto index = static_cast<std::size_t>(i);
      if (IC_Read(handles[index], 0, 256, buffer.data()) != 0) Die("many readers: warm-up failed");
      start.arrive_and_wait();
      const double cpuStart = ThreadCpuUs();
      const double wallStart = NowUs();
      for (int k = 0; k < calls; ++k) {
        const double t = NowUs();
        if (IC_Read(handles[index], 0, 256, buffer.data()) != 0) Die("many readers: a read failed");
        wallMs[index].push_back((NowUs() - t) / 1000);
      }
      threadCpuPercent[index] = (ThreadCpuUs() - cpuStart) / (NowUs() - wallStart) * 100;
      done.arrive_and_wait();
    });
  }
  start.arrive_and_wait();
  const double cpuStart = ProcessCpuUs();
  const double wallStart = NowUs();
  done.arrive_and_wait();
  o.processCpuPercentPerReader =
      (ProcessCpuUs() - cpuStart) / (NowUs() - wallStart) * 100 / readers;
  for (auto& t : threads) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last ACKs
  std::vector<double> ratios;
  o.counted = true;
  for (int i = 0; i < readers; ++i) {
    const auto index = static_cast<std::size_t>(i);
    IC_ExitComm(handles[index]);
    const auto count = ParseCount(processes[index]->Stop());
    if (!count) {
      o.counted = false;
      continue;
    }
    const double wireMs =
        static_cast<double>(count->fromHost + count->toHost) / (calls + 1) * kByteWireUs / 1000;
    ratios.push_back(Summarise(wallMs[index]).median / wireMs);
  }
  o.ratio = Summarise(ratios);
  o.cpuPercent = Summarise(threadCpuPercent);
  return o;
}

std::string Markdown(const std::vector<Outcome>& outcomes, bool paced, const Floor& floor,
                     const Summary& rig, const std::optional<ManyOutcome>& many) {
  std::ostringstream md;
  if (paced) {
    md << "| Call | Exchanges | Bytes to / from reader | Wire time | Wall time, median (min to "
          "max) | Wall / wire, median (min to max) | Wall / (wire + rig floor), median (min to "
          "max) | Library's own time per turn, median (min to max) | Library's turnaround per "
          "turn, median (max) | "
          "Processor time per exchange | Processor, % of a core |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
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
           << Fixed(o.ratio.high, 4) << ") | ";
        if (o.adapterLatencyMs > 0) {
          md << "– | – | ";
        } else {
          md << Fixed(o.floorRatio.median, 4) << " (" << Fixed(o.floorRatio.low, 4) << " to "
             << Fixed(o.floorRatio.high, 4) << ") | " << Fixed(o.libraryPerTurnUs.median, 1)
             << " µs (" << Fixed(o.libraryPerTurnUs.low, 1) << " to "
             << Fixed(o.libraryPerTurnUs.high, 1) << ") | ";
        }
      } else {
        md << "? | ? | ? | ";
      }
      md << Fixed(o.turnUs.median, 1) << " µs (" << Fixed(o.turnUs.high, 1) << ") | "
         << Fixed(o.cpuUsPerExchange, 0) << " µs | " << Fixed(o.cpuPercent, 3) << " % |\n";
    } else {
      const double perExchange = 1000.0 / o.exchanges;
      md << Fixed(o.wallMs.median * perExchange, 0) << " µs ("
         << Fixed(o.wallMs.low * perExchange, 0) << " to " << Fixed(o.wallMs.high * perExchange, 0)
         << ") | " << Fixed(o.cpuUsPerExchange, 0) << " µs | " << Fixed(o.turnUs.median, 1)
         << " µs (" << Fixed(o.turnUs.high, 1) << ") |\n";
    }
  }
  md << "\n";
  {
    md << "The rig's floor, a reader program answering a status poll byte with no library in "
          "between, taken all along beside the calls (each call against the trips made while it "
          "ran): "
       << Fixed(rig.median, 1) << " µs per turn of the line (" << Fixed(rig.low, 1) << " to "
       << Fixed(rig.high, 1) << "; " << kTurnsPerExchange << " turns an exchange)"
       << (paced ? ", its two bytes' wire time taken off" : "")
       << (paced ? "; and the reader's pacing, 1042 µs a byte against the wire's 1041.7" : "")
       << ". The library's own time per turn is (wall − wire − floor) / turns, call by call; "
          "its turnaround, from the read that brings the reader's byte to the write of "
          "the answer, is measured directly. ";
  }
  md << "A bare pseudo-terminal hop on this machine (a byte one way, the far side woken from "
        "poll): "
     << Fixed(floor.hopUs, 1) << " µs; one bare write and wake-up with its read, "
     << Fixed(floor.cpuUsPerTrip, 1)
     << " µs of processor time. Peak memory (maximum resident set) grew by " << rssGrowth
     << " KiB during the measured calls.\n";
  if (many) {
    md << "\n### Many readers at once\n\n"
       << many->readers << " paced readers on " << many->readers << " handles, read by "
       << many->readers << " threads of one process at once, " << many->calls
       << " calls of IC_Read 256 B each:\n\n"
       << "| Readers | Wall / wire per reader, median (min to max) | Processor per transferring "
          "reader, % of a core, median (min to max) | Whole process, % of a core per reader |\n"
       << "|---:|---:|---:|---:|\n"
       << "| " << many->readers << " | ";
    if (many->counted) {
      md << Fixed(many->ratio.median, 4) << " (" << Fixed(many->ratio.low, 4) << " to "
         << Fixed(many->ratio.high, 4) << ")";
    } else {
      md << "?";
    }
    md << " | " << Fixed(many->cpuPercent.median, 3) << " (" << Fixed(many->cpuPercent.low, 3)
       << " to " << Fixed(many->cpuPercent.high, 3) << ") | "
       << Fixed(many->processCpuPercentPerReader, 3) << " |\n";
  }
  return md.str();
}

// One row per case for the chart: label, wire, wall median, wall min, wall max (ms), ratio.
std::string Data(const std::vector<Outcome>& outcomes) {
  std::ostringstream data;
  data << "# call\twire_ms\twall_ms\twall_min_ms\twall_max_ms\tratio\n";
  for (const Outcome& o : outcomes) {
    if (o.adapterLatencyMs > 0) continue;
    data << '"' << o.label << "\"\t" << Fixed(o.wireMs, 3) << '\t' << Fixed(o.wallMs.median, 3)
         << '\t' << Fixed(o.wallMs.low, 3) << '\t' << Fixed(o.wallMs.high, 3) << '\t'
         << Fixed(o.counted ? o.ratio.median : 0, 5) << '\n';
  }
  return data.str();
}

// Every measured call: case, call, wall and wire time (ms).
std::string Raw(const std::vector<Outcome>& outcomes, bool paced) {
  std::ostringstream raw;
  raw << "# " << (paced ? "paced" : "unpaced") << "\tcall\tindex\twall_ms\twire_ms\n";
  for (const Outcome& o : outcomes) {
    for (std::size_t i = 0; i < o.wallEachMs.size(); ++i) {
      raw << (paced ? "paced" : "unpaced") << '\t' << o.name << '\t' << i << '\t'
          << Fixed(o.wallEachMs[i], 4) << '\t' << Fixed(o.wireMs, 4) << '\n';
    }
  }
  return raw.str();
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
  int manyReaders = 16;
  std::string rawPath;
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
    } else if (arg == "--raw") {
      rawPath = value();
    } else if (arg == "--readers") {
      manyReaders = std::stoi(value());
    } else if (arg == "--markdown") {
      markdownPath = value();
    } else if (arg == "--data") {
      dataPath = value();
    } else {
      std::fprintf(stderr,
                   "usage: line_bench [--reader PATH] [--no-pace] [--quick] [--cases a,b] "
                   "[--readers N] [--markdown FILE] [--data FILE] [--raw FILE]\n");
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
  std::vector<Case> cases{
      {"IC_Read 256 B", "read 256 B", memoryCard, 1, 21, 1, readOf(256)},
      {"IC_Read 4 KiB", "read 4 KiB", memoryCard, 16, 5, 1, readOf(4096)},
      {"IC_Read 32 KiB - 1", "read 32 KiB", memoryCard, 128, 3, 0, readOf(32767)},
      {"IC_Write 250 B", "write 250 B", memoryCard, 1, 21, 1, writeOf(250)},
      {"IC_Write 4 KiB", "write 4 KiB", memoryCard, 17, 5, 1, writeOf(4096)},
      {"IC_CheckPass_SLE4442", "code check", codeCard, 1, 41, 1,
       [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, code); }},
  };
  // The same behind a USB adapter's latency timer: 16 ms (FTDI's default), 1 ms (low latency).
  for (const double latency : {16.0, 1.0}) {
    const std::string at = " @ " + Fixed(latency, 0) + " ms adapter";
    cases.push_back(
        {"IC_Read 256 B" + at, "read 256 B" + at, memoryCard, 1, 11, 1, readOf(256), latency});
    cases.push_back(
        {"IC_Write 250 B" + at, "write 250 B" + at, memoryCard, 1, 11, 1, writeOf(250), latency});
    cases.push_back({"IC_CheckPass_SLE4442" + at, "code check" + at, codeCard, 1, 21, 1,
                     [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, code); }, latency});
  }

  FloorProbe floor(reader, paced);
  std::vector<Outcome> outcomes;
  for (const Case& c : cases) {
    if (!only.empty() && only.find("," + c.name + ",") == std::string::npos) continue;
    // Unpaced, an adapter's timer is all there is to see.
    if (!paced && c.adapterLatencyMs > 0) continue;
    std::fprintf(stderr, "line_bench: %s (%s)...\n", c.name.c_str(), paced ? "paced" : "unpaced");
    // Unpaced calls are quick: take more of them.
    outcomes.push_back(Run(c, reader, paced, paced ? scale : scale * 10, floor));
  }
  std::optional<ManyOutcome> many;
  if (paced && manyReaders > 0 && (only.empty() || only.find(",many,") != std::string::npos)) {
    std::fprintf(stderr, "line_bench: %d readers at once...\n", manyReaders);
    many =
        RunManyReaders(reader, manyReaders, std::max(2, static_cast<int>(std::lround(9 * scale))));
  }

  const std::string md = Markdown(outcomes, paced, PtyFloor(), floor.All(), many);
  std::fputs(md.c_str(), stdout);
  if (!markdownPath.empty()) WriteFile(markdownPath, md);
  if (!dataPath.empty()) WriteFile(dataPath, Data(outcomes));
  if (!rawPath.empty()) WriteFile(rawPath, Raw(outcomes, paced));

  bool ok = true;
  for (const Outcome& o : outcomes) {
    if (o.adapterLatencyMs > 0) continue;  // a figure, not a goal
    if (paced && o.counted && std::fabs(o.ratio.median - 1.0) > 0.01 &&
        std::fabs(o.floorRatio.median - 1.0) > 0.01) {
      std::fprintf(stderr,
                   "line_bench: %s: wall time %.2f%% off the wire time, %.2f%% off it with the "
                   "rig's floor (goal: 1%%)\n",
                   o.name.c_str(), (o.ratio.median - 1.0) * 100, (o.floorRatio.median - 1.0) * 100);
      ok = false;
    }
    if (paced && o.counted && o.libraryPerTurnUs.median > 5) {
      std::fprintf(stderr, "line_bench: %s: the library's own time per turn is %.1f µs (goal: 5)\n",
                   o.name.c_str(), o.libraryPerTurnUs.median);
      ok = false;
    }
    if (o.rssGrowthKiB > 8) {
      std::fprintf(stderr, "line_bench: %s: peak memory grew by %ld KiB\n", o.name.c_str(),
                   o.rssGrowthKiB);
    }
  }
  return ok ? 0 : 1;
}
