// Whether a terminal is exclusive (TIOCEXCL), as the tests of the port's close and of the
// software reader ask it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelmar::test {

// Root passes TIOCEXCL, so the terminal itself is asked; an ordinary user is refused at the
// open, which answers too.
inline bool IsExclusive(const std::string& path) {
  const int probe = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return errno == EBUSY;
  int exclusive = 0;
  const bool asked = ::ioctl(probe, TIOCGEXCL, &exclusive) == 0;
  ::close(probe);
  EXPECT_TRUE(asked);
  return exclusive != 0;
}

}  // namespace zelmar::test
