// Serves a reader on a pseudo-terminal in real time: host bytes read from the master go to
// the reader with the time they came, and the reader's bytes are written at their times.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "reader/reader.h"

namespace zelmar::reader {

class PtyServer {
 public:
  PtyServer() = default;
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the pseudo-terminal; false with a message when it cannot.
  bool Open(std::string& error);
  const std::string& Path() const { return path_; }

  // Microseconds since the server was made: the clock the reader sees.
  std::uint64_t NowUs() const;

  // Holds the bytes to the host as a USB serial adapter's latency timer does: a byte that
  // finds the adapter empty waits `us`, and the bytes that join it go with it; 62 waiting
  // bytes (a full packet) go at once. 0: every byte goes at its time.
  void SetAdapterLatency(std::uint64_t us) { adapterLatencyUs_ = us; }

  // Serves until `stop` becomes non-zero. `onIdle` runs between turns (control input).
  void Serve(Reader& reader, const volatile std::sig_atomic_t& stop,
             const std::function<void()>& onIdle = {});

 private:
  struct Output;
  bool GiveBackAbandonedExclusive();
  void OnCloses(std::uint64_t nowUs);

  static constexpr std::uint64_t kLookAfterCloseUs = 200000;
  static constexpr std::uint64_t kLookEveryUs = 1000;
  int master_ = -1;
  int slave_ = -1;   // the server's own hold on the terminal
  int closes_ = -1;  // inotify: the terminal was closed by someone
  std::uint64_t lookUntilUs_ = 0;
  std::string path_;
  std::uint64_t adapterLatencyUs_ = 0;
};

}  // namespace zelmar::reader
