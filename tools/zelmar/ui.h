// How results reach the user: plain text on stdout, or one JSON object with --json; a progress
// bar on a terminal for transfers long enough to wait for.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace zelmar::tool {

class Output {
 public:
  explicit Output(bool json, bool quiet = false) : json_(json), quiet_(quiet) {}
  bool Json() const { return json_; }

  // A line of text (dropped with --json and --quiet).
  template <class... Args>
  void Say(fmt::format_string<Args...> f, Args&&... args) {
    if (!json_ && !quiet_) fmt::print("{}\n", fmt::format(f, std::forward<Args>(args)...));
  }
  nlohmann::json& Doc() { return doc_; }
  void Flush(bool ok);

 private:
  bool json_;
  bool quiet_;
  nlohmann::json doc_ = nlohmann::json::object();
};

// Lines of "address  hex bytes  |ascii|"; protected bytes carry '*' after their hex.
// flags: one per byte (true = protected) or empty.
std::vector<std::string> HexDump(int address, const std::vector<std::uint8_t>& data,
                                 const std::vector<bool>& flags = {});
std::string ToHex(const std::vector<std::uint8_t>& data);

// Shown only when stderr is a terminal, output is not JSON and the transfer is longer than
// about a second on the wire (960 bytes at 9600 baud).
class Progress {
 public:
  Progress(const Output& out, const std::string& label, std::size_t total);
  ~Progress();
  void Update(std::size_t done);

 private:
  bool shown_;
  std::string label_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
};

// While a call that may wait on the reader runs: after `after` has passed, says "waiting for the
// reader on PORT..." once, and takes the line back when the call returns. Only on a terminal:
// a silent port costs the status poll 15 s, which should not pass without a word.
class WaitNotice {
 public:
  using Say = std::function<void(const std::string&)>;
  explicit WaitNotice(const std::string& where);
  // For the tests: the terminal question answered, the delay and the printing given.
  WaitNotice(const std::string& where, bool terminal, std::chrono::milliseconds after, Say say);
  ~WaitNotice();
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  // Whether a notice may come: never on anything but a terminal.
  bool Armed() const { return thread_.joinable(); }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace zelmar::tool
