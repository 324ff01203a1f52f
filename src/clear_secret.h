// Clearing of bytes that may have held a code or a key: volatile stores, which the compiler
// may not drop as dead the way it may drop a memset of memory that is not read again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar {

inline void ClearSecret(void* bytes, std::size_t count) {
  auto* p = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

// Scratch that may hold a code or a key, cleared whichever way its scope ends.
template <std::size_t N>
struct ClearedOnReturn {
  std::uint8_t bytes[N];
  ~ClearedOnReturn() { ClearSecret(bytes, N); }
};

// Clears bytes kept elsewhere (a buffer on the heap) when its scope ends.
class ClearedAtExit {
 public:
  ClearedAtExit(void* bytes, std::size_t count) : bytes_(bytes), count_(count) {}
  ~ClearedAtExit() { ClearSecret(bytes_, count_); }
  ClearedAtExit(const ClearedAtExit&) = delete;
  ClearedAtExit& operator=(const ClearedAtExit&) = delete;

 private:
  void* bytes_;
  std::size_t count_;
};

}  // namespace zelmar
