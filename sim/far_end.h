// The far end of a serial line: whatever answers the library's bytes. The simulated line
// drives it in virtual time; the pseudo-terminal server drives the same object in real time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar::sim {

// Where a far end puts the bytes it sends to the host. Times are microseconds of the line's
// clock; a byte is never delivered before an earlier one.
class LineOutput {
 public:
  virtual void Send(std::uint8_t byte, std::uint64_t atUs) = 0;

 protected:
  ~LineOutput() = default;
};

class FarEnd {
 public:
  virtual ~FarEnd() = default;
  // Bytes the host wrote reach the far end at `atUs`.
  virtual void OnHostBytes(const std::uint8_t* data, std::size_t count, std::uint64_t atUs,
                           LineOutput& out) = 0;
};

}  // namespace zelmar::sim
