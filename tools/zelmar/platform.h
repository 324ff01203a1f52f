// What the tool asks of the operating system, one file per platform: platform_posix.cpp and
// platform_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace zelmar::tool {

enum class Stream { kIn, kOut, kErr };

// Whether the standard stream is a terminal (a console on Windows) that a person reads or types
// on. For output, one that takes the escape sequences of progress lines (\r, ESC [ K): a
// Windows console too old for them counts as none.
bool IsTerminal(Stream stream);

// Standard input and output carry bytes as they are (`-` for a file): no text-mode
// translation of line ends (Windows).
void BinaryStandardStreams();

// Opens `path` for the tool's output bytes, emptied: a regular file (made when missing) or a
// character device such as /dev/null. A symbolic link or any other kind of file is refused
// without blocking: a link planted at the path would send the bytes (card data, a decrypted
// buffer) somewhere the user never named. Null, with the reason in words, when it cannot.
std::FILE* OpenOutputFile(const std::string& path, std::string& reason);

// Sets a variable of this process's environment, where the library reads it.
void SetEnvironment(const std::string& name, const std::string& value);

// Why the port or device `name` (a path, tcp://host:port, or COMn) could not be opened, in
// words a technician can act on; it reads after "cannot open NAME: ".
std::string WhyNotOpened(const std::string& name);

}  // namespace zelmar::tool
