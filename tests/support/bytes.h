// Byte strings as the tests build and compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelmar::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Bytes that differ from their neighbours and from one 256-byte stretch to the next.
inline Bytes Pattern(std::size_t count, std::uint8_t seed = 0) {
  Bytes b(count);
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

inline Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A response frame as the reader sends it: status, length (0 for 256), data, and the low byte
// of their sum. Summed here, not by the library: the tests check the library's own sum.
inline Bytes ResponseFrame(std::uint8_t status, const Bytes& data) {
  // Built in one go: GCC 12 on i686 at -O3 sees a false array bound in growing a 2-byte vector.
  Bytes frame(data.size() + 3);
  frame[0] = status;
  frame[1] = static_cast<std::uint8_t>(data.size() & 0xFF);
  unsigned sum = frame[0] + frame[1];
  for (std::size_t i = 0; i < data.size(); ++i) {
    frame[2 + i] = data[i];
    sum += data[i];
  }
  frame[data.size() + 2] = static_cast<std::uint8_t>(sum & 0xFFu);
  return frame;
}

}  // namespace zelmar::test
