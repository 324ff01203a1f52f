// The module's constant data and its one arithmetic export.
#include "exports/boundary.h"

#if defined(_WIN32)
#include <windows.h>
#endif

// Programs written for the reader's original DLL have been seen to look for this word among
// the module's constant data to tell that they loaded the right DLL; nothing here reads it.
extern "C" __attribute__((used)) const char kZelmarModuleDescription[] = "IC_FUNCTIONS";

// Exported by the original DLL beside the card calls, so programs that import it by name or
// ordinal load: kept at its ordinal with its arithmetic.
ZELMAR_EXPORT short ZELMAR_CALL add_s(int value) {
  return static_cast<short>(
      static_cast<unsigned short>((static_cast<unsigned>(value) + 1u) & 0xFFFFu));
}

#if defined(_WIN32)
// The entry function succeeds for every reason and does nothing else: a port left open
// stays open until the process ends.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
