// A caller's buffer with a guard area behind it that no call may touch (tests and fuzzers).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelmar::sim {

class GuardedBuffer {
 public:
  static constexpr std::size_t kGuard = 64;
  static constexpr std::uint8_t kGuardFill = 0xEE;

  explicit GuardedBuffer(std::size_t size, std::uint8_t fill = 0x5A)
      : bytes(size + kGuard, kGuardFill), size_(size), fill_(fill) {
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), fill);
  }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
  std::size_t size() const { return size_; }
  std::vector<std::uint8_t> Content() const {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size_)};
  }
  bool GuardIntact() const { return UnchangedFrom(size_); }
  // True when no byte from `from` to the end of the guard changed.
  bool UnchangedFrom(std::size_t from) const {
    for (std::size_t i = from; i < bytes.size(); ++i) {
      if (bytes[i] != (i < size_ ? fill_ : kGuardFill)) return false;
    }
    return true;
  }

  std::vector<std::uint8_t> bytes;

 private:
  std::size_t size_;
  std::uint8_t fill_;
};

}  // namespace zelmar::sim
