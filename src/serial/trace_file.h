// Opening the file a line trace goes to. A trace may hold card data, and its path comes from
// the environment or the command line, where another user may have planted something first.
#pragma once

#include <cstdio>
#include <string>

namespace zelmar::serial {

// Opens `path` for appending: created new for its owner alone (mode 0600), or an existing
// regular file of this user that nobody else may read or write. Never through a symbolic
// link, never a FIFO, device or folder; nothing is created or changed when it refuses.
// nullptr on refusal, with `reason` saying why in a few words.
std::FILE* OpenTraceFile(const char* path, std::string& reason);

}  // namespace zelmar::serial
