/*
 * Prints the broken oracle to stderr, then aborts, so Fail never returns.
 */
#include "fuzz/fuzz_kit.h"

#include <cstdio>
#include <cstdlib>

namespace zelmar::fuzz {

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz oracle: %s\n", what.c_str());
  std::abort();
}

}  // namespace zelmar::fuzz
