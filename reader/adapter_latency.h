// A USB serial adapter's latency timer, on the reader's side of the line: the adapter sends
// what it has received when the timer runs out or when a packet is full, so a lone byte
// reaches the host late. Times in microseconds; portable, for the unit tests too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar::reader {

class AdapterLatency {
 public:
  static constexpr std::size_t kPacketBytes = 62;  // 64 less the adapter's two status bytes

  // 0: no adapter, every byte goes at its wire time.
  explicit AdapterLatency(std::uint64_t latencyUs) : latencyUs_(latencyUs) {}

  // The time that a byte, in on the wire at `atUs` (never earlier than the one before), is
  // handed to the host. `packetFull` is set when this byte fills the packet: then every
  // byte of the packet goes at `atUs`, the ones before it included.
  std::uint64_t Release(std::uint64_t atUs, bool& packetFull) {
    packetFull = false;
    if (latencyUs_ == 0) return atUs;
    // A byte that finds the adapter empty (or its timer run out) starts the timer.
    if (waiting_ == 0 || atUs >= releaseUs_) {
      releaseUs_ = atUs + latencyUs_;
      waiting_ = 0;
    }
    if (++waiting_ == kPacketBytes) {
      packetFull = true;
      waiting_ = 0;
      return atUs;
    }
    return releaseUs_;
  }

 private:
  std::uint64_t latencyUs_;
  std::uint64_t releaseUs_ = 0;
  std::size_t waiting_ = 0;
};

}  // namespace zelmar::reader
