// How results reach the user: plain text on stdout, or one JSON object with --json; a progress
// bar on a terminal for transfers long enough to wait for.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelmar::tool {

class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool Json() const { return json_; }

  // A line of text (dropped with --json).
  template <class... Args>
  void Say(fmt::format_string<Args...> f, Args&&... args) {
    if (!json_) fmt::print("{}\n", fmt::format(f, std::forward<Args>(args)...));
  }
  nlohmann::json& Doc() { return doc_; }
  void Flush(bool ok);

 private:
  bool json_;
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

}  // namespace zelmar::tool
