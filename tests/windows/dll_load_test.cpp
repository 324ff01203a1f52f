// ZELMAR32.dll as an application sees it: loaded by name, functions reached by name and by
// ordinal, and every export removing exactly its own argument slots from the stack.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "built_exports.h"
#include "zelmar32.h"

// The stack checks are for the 32-bit DLL's stdcall exports; 64-bit Windows has one calling
// convention, in which the caller owns the stack.
#if defined(__i386__)
// Pushes `slots` copies of `value`, calls `function`, stores its EAX in *result and returns
// the number of bytes that the call removed from the stack. ESI keeps the stack pointer of
// the call; it survives any standard 32-bit x86 call.
extern "C" int ProbeCall(void* function, int slots, std::uint32_t value, std::uint32_t* result);
asm(R"(
    .text
    .globl _ProbeCall
_ProbeCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %ecx
    movl 16(%ebp), %eax
1:  testl %ecx, %ecx
    jz 2f
    pushl %eax
    decl %ecx
    jmp 1b
2:  movl %esp, %esi
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %esi, %eax
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
#endif  // __i386__

namespace {

#if defined(__i386__)
extern "C" __attribute__((noinline)) int __stdcall ThreeSlotsStdcall(int a, int b, int c) {
  return a + b + c;
}
extern "C" __attribute__((noinline)) int __cdecl ThreeSlotsCdecl(int a, int b, int c) {
  return a + b + c;
}

// The probe itself tells a function that removes its arguments from one that leaves them.
TEST(StackProbe, SeesWhatTheCallRemoves) {
  std::uint32_t result = 0;
  EXPECT_EQ(ProbeCall(reinterpret_cast<void*>(&ThreeSlotsStdcall), 3, 7, &result), 12);
  EXPECT_EQ(result, 21u);
  EXPECT_EQ(ProbeCall(reinterpret_cast<void*>(&ThreeSlotsCdecl), 3, 7, &result), 0);
  EXPECT_EQ(result, 21u);
}
#endif  // __i386__

class DllTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = LoadLibraryA("ZELMAR32.dll"); }
  static void TearDownTestSuite() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(module, nullptr) << "LoadLibraryA(\"ZELMAR32.dll\") failed: " << GetLastError();
  }

  static FARPROC ByName(const char* name) { return GetProcAddress(module, name); }
  static FARPROC ByOrdinal(int ordinal) {
    return GetProcAddress(module, MAKEINTRESOURCEA(static_cast<WORD>(ordinal)));
  }

  static HMODULE module;
};
HMODULE DllTest::module = nullptr;

using InitCommFn = int(__stdcall*)(int);
using ExitCommFn = short(__stdcall*)(int);
using AddFn = short(__stdcall*)(int);

// The version resource, as Explorer and installers read it: the header's release in the fixed
// part and in the strings, under the product's name.
TEST_F(DllTest, VersionResourceCarriesTheHeadersRelease) {
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << path;
  std::string info(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  const DWORD high = (ZELMAR32_VERSION_MAJOR << 16) | ZELMAR32_VERSION_MINOR;
  const DWORD low = ZELMAR32_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  const auto text = [&](const char* name) {
    char* value = nullptr;
    UINT chars = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars))
      return std::string("(none)");
    return std::string(value);
  };
  EXPECT_EQ(text("FileVersion"), ZELMAR32_VERSION_STRING);
  EXPECT_EQ(text("ProductVersion"), ZELMAR32_VERSION_STRING);
  EXPECT_EQ(text("ProductName"), "ZELMAR32");
  EXPECT_EQ(text("OriginalFilename"), "ZELMAR32.dll");
  EXPECT_EQ(text("FileDescription").rfind("IC_FUNCTIONS", 0), 0u) << text("FileDescription");
}

TEST_F(DllTest, AddSByOrdinal63WrapsAt16Bits) {
  const auto add = reinterpret_cast<AddFn>(reinterpret_cast<void*>(ByOrdinal(63)));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(add), reinterpret_cast<void*>(ByName("add_s")));
  struct Case {
    int in;
    short out;
  };
  for (const Case c :
       {Case{5, 6}, Case{32767, -32768}, Case{65535, 0}, Case{0x10005, 6}, Case{-2, -1}}) {
    EXPECT_EQ(add(c.in), c.out) << "add_s(" << c.in << ")";
  }
}

TEST_F(DllTest, InitCommByOrdinal40) {
  const auto init = reinterpret_cast<InitCommFn>(reinterpret_cast<void*>(ByOrdinal(40)));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(init), reinterpret_cast<void*>(ByName("IC_InitComm")));
  const auto exitComm =
      reinterpret_cast<ExitCommFn>(reinterpret_cast<void*>(ByName("IC_ExitComm")));
  ASSERT_NE(exitComm, nullptr);
  // Port 19 is "\\.\COM20", which this prefix does not map: no handle. Should a host map
  // it after all, the handle must close.
  const int handle = init(19);
  if (handle != -1) {
    EXPECT_EQ(exitComm(handle), 0);
  }
  EXPECT_EQ(exitComm(-1), -1);
}

DWORD WINAPI CallAddS(LPVOID function) {
  return static_cast<DWORD>(static_cast<unsigned short>(reinterpret_cast<AddFn>(function)(41)));
}

// The entry function succeeds for every reason: attach and detach of the process (a second
// load after a full unload) and of threads started while it is loaded.
TEST_F(DllTest, LoadsAgainAndServesNewThreads) {
  HMODULE second = LoadLibraryA("ZELMAR32.dll");
  ASSERT_EQ(second, module);
  FreeLibrary(second);
  FreeLibrary(module);
  module = LoadLibraryA("ZELMAR32.dll");
  ASSERT_NE(module, nullptr);
  void* add = reinterpret_cast<void*>(ByName("add_s"));
  ASSERT_NE(add, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, CallAddS, add, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_NE(GetExitCodeThread(thread, &code), 0);
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
}

TEST_F(DllTest, EveryBuiltExportByNameIsItsOrdinal) {
  for (const BuiltExport& e : kBuiltExports) {
    const FARPROC byName = ByName(e.name);
    EXPECT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, ByOrdinal(e.ordinal)) << e.name << " @" << e.ordinal;
    // Only the plain name: no stdcall decoration is exported.
    const std::string decorated = std::string(e.name) + "@" + std::to_string(4 * e.slots);
    EXPECT_EQ(ByName(decorated.c_str()), nullptr) << decorated;
    EXPECT_EQ(ByName(("_" + decorated).c_str()), nullptr) << "_" << decorated;
  }
}

#if defined(__i386__)
// Every argument slot holds the address of a zeroed 64 KiB block: as a pointer it points to
// zeros, as a number its low 16 (and 8) bits are 0, and as a handle it is no open port, so
// each call fails at its first check or its first port call. IC_InitComm gets a port that is
// not mapped instead.
TEST_F(DllTest, EveryExportRemovesFourBytesPerSlot) {
  void* block = VirtualAlloc(nullptr, 0x10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  const auto dummy = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));
  ASSERT_EQ(dummy & 0xFFFFu, 0u);
  const auto exitComm =
      reinterpret_cast<ExitCommFn>(reinterpret_cast<void*>(ByName("IC_ExitComm")));
  for (const BuiltExport& e : kBuiltExports) {
    void* function = reinterpret_cast<void*>(ByOrdinal(e.ordinal));
    ASSERT_NE(function, nullptr) << e.name;
    const bool opens = std::string(e.name) == "IC_InitComm";
    std::uint32_t result = 0;
    const int removed = ProbeCall(function, e.slots, opens ? 19u : dummy, &result);
    EXPECT_EQ(removed, 4 * e.slots) << e.name << " (" << e.slots << " slots)";
    if (opens && static_cast<int>(result) != -1 && exitComm != nullptr)
      exitComm(static_cast<int>(result));
  }
  VirtualFree(block, 0, MEM_RELEASE);
}
#endif  // __i386__

// This process's threads.
int Threads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

// An application that gives up on a reader behind a name that never resolves and unloads the
// DLL at once: the lookup left running ends later, and must have code to return to. Needs a
// silent name server (tests/windows/wine-unload.sh sets ZELMAR_SILENT_NAME_SERVER).
TEST(DllUnload, ALookupGivenUpOnOutlivesTheDllBeingUnloaded) {
  if (std::getenv("ZELMAR_SILENT_NAME_SERVER") == nullptr)
    GTEST_SKIP() << "no silent name server here";
  ASSERT_EQ(GetModuleHandleA("ZELMAR32.dll"), nullptr) << "loaded before the test";
  HMODULE dll = LoadLibraryA("ZELMAR32.dll");
  ASSERT_NE(dll, nullptr);
  using InitCommDeviceFn = int(__stdcall*)(const char*);
  const auto open = reinterpret_cast<InitCommDeviceFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, "IC_InitCommDevice")));
  ASSERT_NE(open, nullptr);
  const int before = Threads();
  ASSERT_EQ(open("tcp://reader.example.invalid:7000"), -1);
  ASSERT_EQ(Threads(), before + 1) << "no lookup left running";
  FreeLibrary(dll);
  EXPECT_NE(GetModuleHandleA("ZELMAR32.dll"), nullptr) << "unloaded under a running lookup";
  // The lookup ends at the resolver's 7 s: its thread finishes (instead of crashing).
  for (int waited = 0; Threads() > before && waited < 200; ++waited) Sleep(50);
  EXPECT_EQ(Threads(), before);
}

}  // namespace
