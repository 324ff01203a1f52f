// Clearing of bytes that may have held a code or a key: volatile stores, which the compiler
// may not drop as dead the way it may drop a memset of memory that is not read again.
#pragma once

#include <cstddef>

namespace zelmar {

inline void ClearSecret(void* bytes, std::size_t count) {
  auto* p = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) p[i] = 0;
}

}  // namespace zelmar
