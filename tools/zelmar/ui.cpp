/*
 * Formats results and shows signs of life on stderr while the user waits. Flush prints the JSON
 * document, and the hex functions turn bytes into text. Progress redraws one terminal line in
 * place, and WaitNotice has a thread that speaks up only if its owner outlives a delay; both take
 * their line back on destruction.
 */
#include "zelmar/ui.h"

#include <cstdio>

#include "zelmar/platform.h"

namespace zelmar::tool {

void Output::Flush(bool ok) {
  if (!json_) return;
  doc_["ok"] = ok;
  fmt::print("{}\n", doc_.dump(2));
  std::fflush(stdout);
}

std::string ToHex(const std::vector<std::uint8_t>& data) {
  std::string s;
  s.reserve(data.size() * 2);
  for (std::uint8_t b : data) s += fmt::format("{:02X}", b);
  return s;
}

std::vector<std::string> HexDump(int address, const std::vector<std::uint8_t>& data,
                                 const std::vector<bool>& flags) {
  std::vector<std::string> lines;
  for (std::size_t row = 0; row < data.size(); row += 16) {
    std::string hex, ascii;
    // Runs through 16 columns even in a short last row, padding with three blanks per absent byte
    // so the ascii column lines up: 18 bytes at 0x0100 give rows 0100 and 0110, the second with 14
    // pads.
    for (std::size_t i = row; i < row + 16; ++i) {
      if (i == row + 8) hex += ' ';
      if (i < data.size()) {
        bool protect = i < flags.size() && flags[i];
        hex += fmt::format("{:02X}{}", data[i], protect ? '*' : ' ');
        char c = static_cast<char>(data[i]);
        ascii += data[i] >= 0x20 && data[i] < 0x7F ? c : '.';
      } else {
        hex += "   ";
      }
    }
    lines.push_back(fmt::format("{:04X}  {} |{}|", address + static_cast<int>(row), hex, ascii));
  }
  return lines;
}

Progress::Progress(const Output& out, const std::string& label, std::size_t total)
    : shown_(!out.Json() && total > 960 && IsTerminal(Stream::kErr)),
      label_(label),
      total_(total),
      start_(std::chrono::steady_clock::now()) {
  if (shown_) Update(0);
}

Progress::~Progress() {
  if (shown_) fmt::print(stderr, "\r\033[K");
}

void Progress::Update(std::size_t done) {
  if (!shown_) return;
  constexpr int kWidth = 30;
  // `done` must not exceed total_, or the unsigned subtraction below wraps. With 480 of 1920 bytes
  // after 1 s, 7 of 30 cells are filled and 3 s are left.
  int filled = static_cast<int>(kWidth * done / (total_ ? total_ : 1));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string left = "--";
  if (done > 0) {
    double remaining = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
    left = fmt::format("{:.0f} s left", remaining);
  }
  fmt::print(stderr, "\r{} [{}{}] {}/{} bytes, {}\033[K", label_, std::string(filled, '#'),
             std::string(kWidth - filled, '.'), done, total_, left);
  std::fflush(stderr);
}

WaitNotice::WaitNotice(const std::string& where)
    : WaitNotice(where, isatty(STDERR_FILENO) != 0, std::chrono::seconds(1),
                 [](const std::string& text) {
                   fmt::print(stderr, "{}", text);
                   std::fflush(stderr);
                 }) {}

WaitNotice::WaitNotice(const std::string& where, bool terminal, std::chrono::milliseconds after,
                       Say say) {
  if (!terminal) return;
  thread_ = std::thread([this, where, after, say = std::move(say)] {
    std::unique_lock lock(mutex_);
    // Ending within the delay prints nothing, not even the erasing sequence.
    if (done_changed_.wait_for(lock, after, [this] { return done_; })) return;
    say(fmt::format("waiting for the reader on {}...", where));
    done_changed_.wait(lock, [this] { return done_; });
    say("\r\033[K");
  });
}

WaitNotice::~WaitNotice() {
  {
    // Set under the mutex so the change cannot slip between the thread's test of done_ and its
    // wait, which would lose the wake-up.
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
  // The join also ensures that the notice is erased before the caller goes on to print.
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelmar::tool
