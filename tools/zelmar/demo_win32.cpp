// zelmar demo on Windows: the software reader it talks to is a Linux program.
#include "zelmar/commands.h"
#include "zelmar/results.h"

namespace zelmar::tool {

int RunDemo(const Options&) {
  Fail(kExitUsage, "USAGE",
       "the demo needs the software reader, zelmar-reader, which runs on Linux only; on Windows "
       "try the commands on a reader: zelmar --port COM3 status");
}

}  // namespace zelmar::tool
