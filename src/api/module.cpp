// Module-wide constants.
#include "src/api/boundary.h"

// The module's description among its constant data; nothing reads it.
extern "C" __attribute__((used)) const char kZelmarModuleDescription[] = "IC_FUNCTIONS";

ZELMAR_EXPORT short ZELMAR_CALL add_s(int value) {
  return static_cast<short>(static_cast<unsigned short>((static_cast<unsigned>(value) + 1u) & 0xFFFFu));
}
