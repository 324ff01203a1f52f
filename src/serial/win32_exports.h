// Calls taken from a system DLL loaded at run time (Winsock, the security calls), so that the
// library's import table stays kernel32 and msvcrt.
#pragma once

#include <windows.h>

namespace zelmar::serial {

// Sets `function` to the export `name` of `module`; false when the module has none.
template <typename Function>
bool TakeExport(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

}  // namespace zelmar::serial
