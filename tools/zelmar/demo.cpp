#include "zelmar/commands.h"

namespace zelmar::tool {

int RunDemo(const Options&) { return 0; }

}  // namespace zelmar::tool
