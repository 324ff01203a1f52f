// Every export with fuzzed arguments against a reader played from fuzzer bytes.
//
// Input: export index, four argument slots (each a kind byte and its value), a fill byte for
// the caller's buffers, then the reader's stream (see fuzz_line.h). Exports whose code is not
// built into this binary yet are weak references and are skipped.
//
// Oracle: nothing stored past a caller's buffer; input buffers never changed; hex text
// changed only by upper-casing, and only within the characters the export reads; a call
// rejected with IC_ERR_PARAM sent nothing (unless the reader itself sent 0x87).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_line.h"
#include "zelmar32.h"

// Turns one fuzzer input into one library call over a simulated serial line, then checks what the
// call did to memory and to the line. The table pairs a call with a rule that derives, from the
// same argument slots, how many buffer bytes the call may touch and in what way. The entry point
// reads the slots, fills guarded buffers, takes copies, makes the call and compares. What is left
// of the input plays the reader, so the leading fields must be consumed first. Names in this list
// may stay undefined at link time; their table rows then hold a null address.
#define ZELMAR_WEAK_EXPORTS(X)                                                                    \
  X(IC_Status) X(IC_Down) X(IC_Pushout) X(IC_InitType) X(IC_Read) X(IC_Write) X(IC_Erase)          \
  X(IC_Read_Int) X(IC_Read_Float) X(IC_Write_Int) X(IC_Write_Float) X(IC_Read_Hex) X(IC_Write_Hex) \
  X(IC_ReadProtection) X(IC_ReadWithProtection) X(IC_WriteProtection) X(IC_WriteWithProtection)    \
  X(IC_Write24) X(IC_Write24_Hex) X(IC_Write64) X(IC_DirectRead) X(IC_DirectRead_Hex)              \
  X(IC_DirectWrite) X(IC_DirectWrite_Hex) X(IC_WriteByBuffer) X(IC_WriteByBuffer_Hex)              \
  X(IC_ReadCount_SLE4442) X(IC_CheckPass_SLE4442) X(IC_ChangePass_SLE4442) X(IC_CheckPass_4442hex) \
  X(IC_ChangePass_4442hex) X(IC_ReadCount_SLE4428) X(IC_CheckPass_SLE4428)                         \
  X(IC_ChangePass_SLE4428) X(IC_CheckPass_4428hex) X(IC_ChangePass_4428hex) X(IC_ReadCount_102)    \
  X(IC_CheckPass_102) X(IC_CheckPass_102hex) X(IC_ChangePass_102) X(IC_ChangePass_102hex)          \
  X(IC_CheckAZPass_102) X(IC_CheckAZPass_102hex) X(IC_ChangeAZPass_102) X(IC_ChangeAZPass_102hex)  \
  X(IC_Erase_102) X(IC_Fuse_102) X(IC_CheckPass_1604) X(IC_ChangePass_1604)                        \
  X(IC_CheckPass_1604hex) X(IC_ChangePass_1604hex) X(IC_ReadCount_1604) X(IC_Fuse_1604)            \
  X(IC_RValue) X(IC_DEValue) X(IC_CheckPass_4406) X(IC_ReadCount_4406) X(IC_Fuse_4406)             \
  X(IC_Encrypt) X(IC_Decrypt)

#define ZELMAR_PRAGMA(x) _Pragma(#x)
// The name is substituted before ZELMAR_PRAGMA makes its string: IC_Read gives _Pragma("weak
// IC_Read").
#define ZELMAR_WEAK(name) ZELMAR_PRAGMA(weak name)
// A weak symbol without a definition gets address 0 instead of stopping the link. An export that
// has a table row but is missing from the list above would be a hard reference and would have to
// be built in.
ZELMAR_WEAK_EXPORTS(ZELMAR_WEAK)

namespace zelmar::fuzz {
namespace {

// How an export uses the caller's buffer, by its argument slots.
enum class Use {
  // Goes with size 0, so a change anywhere in the buffer counts as a change past the end.
  kNone,
  kOut,      // receives bytes
  kIn,       // read only, never changed
  kInOut,    // holds bytes to write, then receives the reader's reports
  kHexOut,   // receives hex text
  kHexIn,    // hex text, upper-cased in place
};

// The limit CheckBuffer enforces for one call: bytes from size onward must stay as they were, and
// those below it may change only as use permits. kOut, kInOut and kHexOut put no condition on the
// new values.
struct Buffer {
  Use use = Use::kNone;
  std::size_t size = 0;  // bytes the export may touch
};

// The one argument set that the table's lambdas draw from. A slot has no fixed meaning: it can be
// an offset, a count, a zone, a value or a float's bits, depending on the row. The pointers are
// borrowed from vectors in the entry point and are still null when the size rules run.
struct Args {
  ReaderHandle handle;
  std::int32_t slot[4];
  std::uint8_t* buf;
  std::uint8_t* buf2;  // second buffer (DES output)
};

// Keeps the low 16 bits and reads them as signed: 65537 gives 1, 65535 gives -1 and 32768 gives
// -32768.
int Low16(std::int32_t v) { return static_cast<short>(static_cast<std::uint32_t>(v) & 0xFFFFu); }
// A count that is negative after the cut to 16 bits allows no bytes at all: 32767 allows 32767,
// while 32768 allows 0.
std::size_t Count16(std::int32_t v) { return static_cast<std::size_t>(std::max(0, Low16(v))); }
// Two characters stand for one byte, so a count of 5 covers 10 characters.
std::size_t Hex16(std::int32_t v) { return 2 * Count16(v); }
// Above 2048 bytes the text may not be touched at all: 2048 allows 4096 characters, 2049 allows
// none.
std::size_t HexWrite16(std::int32_t v) { return Low16(v) > 2048 ? 0 : Hex16(v); }
// Judges the full 32-bit value, unlike Count16: 65537 allows 0 bytes here but 1 byte there. Rows
// must use the helper that matches how their export reads its count.
std::size_t Count32(std::int32_t v) { return v < 1 || v > 32767 ? 0 : static_cast<std::size_t>(v); }
// Zone 1 has a 6-byte code and zone 2 a 4-byte code; other zones allow nothing. The zone is cut to
// 16 bits first, so 65537 counts as zone 1. The hex rows double the result, to 12 or 8 characters.
std::size_t ZoneSize(std::int32_t zone) { return Low16(zone) == 1 ? 6 : Low16(zone) == 2 ? 4 : 0; }
// Copies the bits instead of converting the number, so the fuzzer can also reach NaNs, infinities
// and denormals; 0x7FFFFFFF, for example, becomes a NaN.
float AsFloat(std::int32_t v) {
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}
char* Text(std::uint8_t* p) { return reinterpret_cast<char*>(p); }

// One row of the table. The two function pointers are filled from lambdas without captures, so
// whatever a row needs has to come in through Args.
struct Export {
  const char* name;
  // Tested before anything else is done with the row, since calling through an undefined weak
  // symbol would jump to address 0.
  const void* address;  // null when not built
  IcResult (*call)(const Args&);
  // Runs before the call and from the slots only; its result sets the size of the allocation as
  // well as the limit checked afterwards.
  Buffer (*buffer)(const Args&);
  // False only for the two DES rows, which take no handle. It switches the entry point to its own
  // buffer layout and to the extra checks on length and output.
  bool usesReader = true;
};

#define NONE [](const Args&) { return Buffer{}; }
// The size expression is pasted into the lambda's body, which is why rows can write a.slot[1] in
// it. The cast to void keeps rows with a constant size, such as 3, from warning about an unused
// parameter.
#define BUF(kind, size) [](const Args& a) { (void)a; return Buffer{Use::kind, static_cast<std::size_t>(size)}; }

// The first input byte, modulo the number of rows, selects the row, so inserting or reordering
// rows changes what saved inputs exercise. A size that is too small reports correct calls as
// failures, and one that is too large lets an overrun pass. Most sizes follow the count slot, but
// IC_ReadWithProtection allows two bytes per count and takes the count from the low 8 bits: 255
// allows 510 bytes, 256 allows none.
const Export kExports[] = {
    {"IC_Status", reinterpret_cast<const void*>(&IC_Status), [](const Args& a) { return IC_Status(a.handle); }, NONE},
    {"IC_Down", reinterpret_cast<const void*>(&IC_Down), [](const Args& a) { return IC_Down(a.handle); }, NONE},
    {"IC_Pushout", reinterpret_cast<const void*>(&IC_Pushout), [](const Args& a) { return IC_Pushout(a.handle); }, NONE},
    {"IC_InitType", reinterpret_cast<const void*>(&IC_InitType), [](const Args& a) { return IC_InitType(a.handle, a.slot[0]); }, NONE},
    {"IC_Read", reinterpret_cast<const void*>(&IC_Read), [](const Args& a) { return IC_Read(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kOut, Count16(a.slot[1]))},
    {"IC_Write", reinterpret_cast<const void*>(&IC_Write), [](const Args& a) { return IC_Write(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kIn, Count16(a.slot[1]))},
    {"IC_Erase", reinterpret_cast<const void*>(&IC_Erase), [](const Args& a) { return IC_Erase(a.handle, a.slot[0], a.slot[1]); }, NONE},
    {"IC_Read_Int", reinterpret_cast<const void*>(&IC_Read_Int), [](const Args& a) { return IC_Read_Int(a.handle, a.slot[0], reinterpret_cast<int*>(a.buf)); }, BUF(kOut, 4)},
    {"IC_Read_Float", reinterpret_cast<const void*>(&IC_Read_Float), [](const Args& a) { return IC_Read_Float(a.handle, a.slot[0], reinterpret_cast<float*>(a.buf)); }, BUF(kOut, 4)},
    {"IC_Write_Int", reinterpret_cast<const void*>(&IC_Write_Int), [](const Args& a) { return IC_Write_Int(a.handle, a.slot[0], a.slot[1]); }, NONE},
    {"IC_Write_Float", reinterpret_cast<const void*>(&IC_Write_Float), [](const Args& a) { return IC_Write_Float(a.handle, a.slot[0], AsFloat(a.slot[1])); }, NONE},
    {"IC_Read_Hex", reinterpret_cast<const void*>(&IC_Read_Hex), [](const Args& a) { return IC_Read_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); }, BUF(kHexOut, Hex16(a.slot[1]))},
    {"IC_Write_Hex", reinterpret_cast<const void*>(&IC_Write_Hex), [](const Args& a) { return IC_Write_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); }, BUF(kHexIn, HexWrite16(a.slot[1]))},
    {"IC_ReadProtection", reinterpret_cast<const void*>(&IC_ReadProtection), [](const Args& a) { return IC_ReadProtection(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kOut, Count16(a.slot[1]))},
    {"IC_ReadWithProtection", reinterpret_cast<const void*>(&IC_ReadWithProtection), [](const Args& a) { return IC_ReadWithProtection(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kOut, 2 * (static_cast<std::uint32_t>(a.slot[1]) & 0xFFu))},
    {"IC_WriteProtection", reinterpret_cast<const void*>(&IC_WriteProtection), [](const Args& a) { return IC_WriteProtection(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kInOut, Count16(a.slot[1]))},
    {"IC_WriteWithProtection", reinterpret_cast<const void*>(&IC_WriteWithProtection), [](const Args& a) { return IC_WriteWithProtection(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kInOut, Count16(a.slot[1]))},
    {"IC_Write24", reinterpret_cast<const void*>(&IC_Write24), [](const Args& a) { return IC_Write24(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kIn, Count16(a.slot[1]))},
    {"IC_Write24_Hex", reinterpret_cast<const void*>(&IC_Write24_Hex), [](const Args& a) { return IC_Write24_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); }, BUF(kHexIn, HexWrite16(a.slot[1]))},
    {"IC_Write64", reinterpret_cast<const void*>(&IC_Write64), [](const Args& a) { return IC_Write64(a.handle, a.slot[0], a.slot[1], a.buf); }, BUF(kIn, Count16(a.slot[1]))},
    {"IC_DirectRead", reinterpret_cast<const void*>(&IC_DirectRead), [](const Args& a) { return IC_DirectRead(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf); }, BUF(kOut, Count32(a.slot[2]))},
    {"IC_DirectRead_Hex", reinterpret_cast<const void*>(&IC_DirectRead_Hex), [](const Args& a) { return IC_DirectRead_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf)); }, BUF(kHexOut, 2 * Count32(a.slot[2]))},
    {"IC_DirectWrite", reinterpret_cast<const void*>(&IC_DirectWrite), [](const Args& a) { return IC_DirectWrite(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf); }, BUF(kIn, Count32(a.slot[2]))},
    {"IC_DirectWrite_Hex", reinterpret_cast<const void*>(&IC_DirectWrite_Hex), [](const Args& a) { return IC_DirectWrite_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf)); }, BUF(kHexIn, a.slot[2] > 2048 ? 0 : 2 * Count32(a.slot[2]))},
    {"IC_WriteByBuffer", reinterpret_cast<const void*>(&IC_WriteByBuffer), [](const Args& a) { return IC_WriteByBuffer(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf); }, BUF(kIn, Count32(a.slot[2]))},
    {"IC_WriteByBuffer_Hex", reinterpret_cast<const void*>(&IC_WriteByBuffer_Hex), [](const Args& a) { return IC_WriteByBuffer_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf)); }, BUF(kHexIn, a.slot[2] > 2048 ? 0 : 2 * Count32(a.slot[2]))},
    {"IC_ReadCount_SLE4442", reinterpret_cast<const void*>(&IC_ReadCount_SLE4442), [](const Args& a) { return IC_ReadCount_SLE4442(a.handle); }, NONE},
    {"IC_CheckPass_SLE4442", reinterpret_cast<const void*>(&IC_CheckPass_SLE4442), [](const Args& a) { return IC_CheckPass_SLE4442(a.handle, a.buf); }, BUF(kIn, 3)},
    {"IC_ChangePass_SLE4442", reinterpret_cast<const void*>(&IC_ChangePass_SLE4442), [](const Args& a) { return IC_ChangePass_SLE4442(a.handle, a.buf); }, BUF(kIn, 3)},
    {"IC_CheckPass_4442hex", reinterpret_cast<const void*>(&IC_CheckPass_4442hex), [](const Args& a) { return IC_CheckPass_4442hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 6)},
    {"IC_ChangePass_4442hex", reinterpret_cast<const void*>(&IC_ChangePass_4442hex), [](const Args& a) { return IC_ChangePass_4442hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 6)},
    {"IC_ReadCount_SLE4428", reinterpret_cast<const void*>(&IC_ReadCount_SLE4428), [](const Args& a) { return IC_ReadCount_SLE4428(a.handle); }, NONE},
    {"IC_CheckPass_SLE4428", reinterpret_cast<const void*>(&IC_CheckPass_SLE4428), [](const Args& a) { return IC_CheckPass_SLE4428(a.handle, a.buf); }, BUF(kIn, 2)},
    {"IC_ChangePass_SLE4428", reinterpret_cast<const void*>(&IC_ChangePass_SLE4428), [](const Args& a) { return IC_ChangePass_SLE4428(a.handle, a.buf); }, BUF(kIn, 2)},
    {"IC_CheckPass_4428hex", reinterpret_cast<const void*>(&IC_CheckPass_4428hex), [](const Args& a) { return IC_CheckPass_4428hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ChangePass_4428hex", reinterpret_cast<const void*>(&IC_ChangePass_4428hex), [](const Args& a) { return IC_ChangePass_4428hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ReadCount_102", reinterpret_cast<const void*>(&IC_ReadCount_102), [](const Args& a) { return IC_ReadCount_102(a.handle); }, NONE},
    {"IC_CheckPass_102", reinterpret_cast<const void*>(&IC_CheckPass_102), [](const Args& a) { return IC_CheckPass_102(a.handle, a.buf); }, BUF(kIn, 2)},
    {"IC_CheckPass_102hex", reinterpret_cast<const void*>(&IC_CheckPass_102hex), [](const Args& a) { return IC_CheckPass_102hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ChangePass_102", reinterpret_cast<const void*>(&IC_ChangePass_102), [](const Args& a) { return IC_ChangePass_102(a.handle, a.buf); }, BUF(kIn, 2)},
    {"IC_ChangePass_102hex", reinterpret_cast<const void*>(&IC_ChangePass_102hex), [](const Args& a) { return IC_ChangePass_102hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_CheckAZPass_102", reinterpret_cast<const void*>(&IC_CheckAZPass_102), [](const Args& a) { return IC_CheckAZPass_102(a.handle, a.slot[0], a.buf); }, BUF(kIn, ZoneSize(a.slot[0]))},
    {"IC_CheckAZPass_102hex", reinterpret_cast<const void*>(&IC_CheckAZPass_102hex), [](const Args& a) { return IC_CheckAZPass_102hex(a.handle, a.slot[0], Text(a.buf)); }, BUF(kHexIn, 2 * ZoneSize(a.slot[0]))},
    {"IC_ChangeAZPass_102", reinterpret_cast<const void*>(&IC_ChangeAZPass_102), [](const Args& a) { return IC_ChangeAZPass_102(a.handle, a.slot[0], a.buf); }, BUF(kIn, ZoneSize(a.slot[0]))},
    {"IC_ChangeAZPass_102hex", reinterpret_cast<const void*>(&IC_ChangeAZPass_102hex), [](const Args& a) { return IC_ChangeAZPass_102hex(a.handle, a.slot[0], Text(a.buf)); }, BUF(kHexIn, 2 * ZoneSize(a.slot[0]))},
    {"IC_Erase_102", reinterpret_cast<const void*>(&IC_Erase_102), [](const Args& a) { return IC_Erase_102(a.handle, a.slot[0], a.slot[1]); }, NONE},
    {"IC_Fuse_102", reinterpret_cast<const void*>(&IC_Fuse_102), [](const Args& a) { return IC_Fuse_102(a.handle); }, NONE},
    {"IC_CheckPass_1604", reinterpret_cast<const void*>(&IC_CheckPass_1604), [](const Args& a) { return IC_CheckPass_1604(a.handle, a.slot[0], a.buf); }, BUF(kIn, 2)},
    {"IC_ChangePass_1604", reinterpret_cast<const void*>(&IC_ChangePass_1604), [](const Args& a) { return IC_ChangePass_1604(a.handle, a.slot[0], a.buf); }, BUF(kIn, 2)},
    {"IC_CheckPass_1604hex", reinterpret_cast<const void*>(&IC_CheckPass_1604hex), [](const Args& a) { return IC_CheckPass_1604hex(a.handle, a.slot[0], Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ChangePass_1604hex", reinterpret_cast<const void*>(&IC_ChangePass_1604hex), [](const Args& a) { return IC_ChangePass_1604hex(a.handle, a.slot[0], Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ReadCount_1604", reinterpret_cast<const void*>(&IC_ReadCount_1604), [](const Args& a) { return IC_ReadCount_1604(a.handle, a.slot[0]); }, NONE},
    {"IC_Fuse_1604", reinterpret_cast<const void*>(&IC_Fuse_1604), [](const Args& a) { return IC_Fuse_1604(a.handle); }, NONE},
    {"IC_RValue", reinterpret_cast<const void*>(&IC_RValue), [](const Args& a) { return IC_RValue(a.handle); }, NONE},
    {"IC_DEValue", reinterpret_cast<const void*>(&IC_DEValue), [](const Args& a) { return IC_DEValue(a.handle, a.slot[0]); }, NONE},
    {"IC_CheckPass_4406", reinterpret_cast<const void*>(&IC_CheckPass_4406), [](const Args& a) { return IC_CheckPass_4406(a.handle, a.buf); }, BUF(kIn, 3)},
    {"IC_ReadCount_4406", reinterpret_cast<const void*>(&IC_ReadCount_4406), [](const Args& a) { return IC_ReadCount_4406(a.handle); }, NONE},
    {"IC_Fuse_4406", reinterpret_cast<const void*>(&IC_Fuse_4406), [](const Args& a) { return IC_Fuse_4406(a.handle, a.slot[0]); }, NONE},
    // DES: key in the buffer, input in buf + 8, output in buf2; checked apart below.
    {"IC_Encrypt", reinterpret_cast<const void*>(&IC_Encrypt), [](const Args& a) { return IC_Encrypt(a.buf, a.buf + 8, a.slot[0], a.buf2); }, NONE, false},
    {"IC_Decrypt", reinterpret_cast<const void*>(&IC_Decrypt), [](const Args& a) { return IC_Decrypt(a.buf, a.buf + 8, a.slot[0], a.buf2); }, NONE, false},
};

#undef NONE
#undef BUF

// Argument slots: small numbers, the edges that matter, or any 32-bit pattern.
std::int32_t FuzzSlot(Input& in) {
  // Several entries tell a 16-bit reading of an argument from a 32-bit one: 0x10005 has 5 in its
  // low half, 65536 has 0, and -32769 has 32767. Others sit on both sides of limits used by the
  // size rules, such as 2048 and 2049, or 32767 and 32768.
  static constexpr std::int32_t kEdges[] = {
      0, 1, -1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31, 32, 33, 223, 224, 225, 250, 251,
      255, 256, 257, 263, 264, 265, 300, 1021, 1022, 2047, 2048, 2049, 4096, 32767, 32768, 65535,
      65536, 65537, 0x10005, -32768, -32769, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u)};
  // The kind byte picks the form of the value, and the forms use different amounts of input, so
  // the fields after a slot have no fixed position.
  const std::uint8_t kind = in.Byte();
  switch (kind % 4) {
    // Gives 0 to 255, so small offsets and counts come up often instead of being lost among 32-bit
    // values.
    case 0: return in.Byte();
    case 1: return kEdges[in.Byte() % (sizeof kEdges / sizeof kEdges[0])];
    case 2: return static_cast<std::int16_t>(in.Byte() | (in.Byte() << 8));
    default: return in.Slot();
  }
}

// Bytes for the caller's buffer: hex digits of both cases, other characters, any byte.
void Fill(std::vector<std::uint8_t>& bytes, std::uint8_t seed) {
  // Mixes digits, both cases of a to f, and characters that are not hex digits, so hex exports
  // meet valid text, text to upper-case and text that is wrong.
  static constexpr char kText[] = "0123456789abcdefABCDEFgz :\x7f";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Depends only on the seed and the position, so the same input rebuilds the same buffer. Seed
    // 2 starts 6, 35, 64, since the step is 29 modulo 256.
    const auto mix = static_cast<std::uint8_t>((seed * 131u + i * 29u) & 0xFFu);
    // An odd seed gives text and an even one raw bytes. With seed 1 the first mixes are 131, 160
    // and 189, which modulo 27 pick positions 23, 25 and 0: 'z', ':' and '0'. The -1 leaves out
    // the string's terminating zero.
    bytes[i] = (seed & 1) != 0 ? static_cast<std::uint8_t>(kText[mix % (sizeof kText - 1)]) : mix;
  }
}

// Compares the copy taken before the call with the buffer after it, byte by byte, guard included.
// Both vectors must have the same length, since the loop runs to the length of the first.
void CheckBuffer(const Export& e, const Buffer& b, const std::vector<std::uint8_t>& before,
                 const std::vector<std::uint8_t>& after) {
  const std::size_t total = before.size();
  const std::string name = e.name;
  for (std::size_t i = 0; i < total; ++i) {
    // Positions from b.size up to the end are the guard; with a size of 0 that is the whole
    // buffer.
    const bool inside = i < b.size;
    const std::uint8_t was = before[i];
    const std::uint8_t is = after[i];
    // Only differences are judged, so the tests below can take it that the byte did change.
    if (was == is) continue;
    if (!inside) Fail(name + ": changed byte " + std::to_string(i) + " past the " + std::to_string(b.size) + " it may touch");
    if (b.use == Use::kIn) Fail(name + ": changed its input buffer at " + std::to_string(i));
    // 'a' may become 'A', but a digit has no other upper-case form, so any change to it fails
    // here.
    if (b.use == Use::kHexIn && is != std::toupper(was)) {
      Fail(name + ": hex text changed other than by upper-casing at " + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace zelmar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  using namespace zelmar::fuzz;
  Input head(data, size);
  constexpr std::size_t kCount = sizeof kExports / sizeof kExports[0];
  // The modulo makes any byte a valid index. The row is fixed before the slots are read because
  // their meaning depends on it.
  const Export& e = kExports[head.Byte() % kCount];
  // Leaves before the line is opened, so there is nothing to close on this path.
  if (e.address == nullptr) return 0;  // not built here
  Args args{};
  // The slots are filled for each export, even one that uses none of them, which keeps the layout
  // of the input the same for all rows.
  for (std::int32_t& s : args.slot) s = FuzzSlot(head);
  const std::uint8_t handleKind = head.Byte();
  const std::uint8_t fill = head.Byte();

  sim::SimLine line("FUZZ-EXPORTS");
  const serial::Handle handle = line.Open();
  if (handle == serial::kInvalidHandle) Fail("cannot open the simulated line");
  // The checks below take Written() to be what the export itself sent, so the record starts empty
  // after the port is opened.
  line.ClearRecord();
  // Takes the bytes not yet consumed, so it must come after the last read from head. It is
  // attached before the call so that the export has a partner on the line.
  ScriptReader reader(head.Rest(), head.RestSize());
  reader.Attach(line);
  // Now and then a handle that is not an open port.
  args.handle = handleKind == 0xFF ? -1 : handleKind == 0xFE ? 0 : handleKind == 0xFD ? handle + 1 : handle;

  // args.buf is still null at this point, so a size rule must not look at the buffer's contents.
  Buffer use = e.buffer(args);
  // The buffer holds what the export may touch plus a guard; DES gets key, input and output.
  std::size_t desLength = 0;
  if (!e.usesReader) {
    // The DES length is the low 16 bits read as unsigned, not as signed like Low16: a slot of -1
    // means 65535 bytes here, and 65536 means 0.
    desLength = static_cast<std::uint16_t>(static_cast<std::uint32_t>(args.slot[0]) & 0xFFFFu);
    // The 8 key bytes come first and the data follows at buf + 8. Marking the whole range kIn
    // makes a change to either one a failure.
    use = Buffer{Use::kIn, 8 + desLength};
  }
  // The guard lies directly behind the bytes the export may touch, so a store just past the limit
  // lands in memory the check can compare.
  std::vector<std::uint8_t> buffer(use.size + GuardedBuffer::kGuard);
  Fill(buffer, fill);
  // For exports other than DES the length is 0, so this holds the guard alone.
  std::vector<std::uint8_t> output(desLength + GuardedBuffer::kGuard);
  // The next seed has the other parity, so when one buffer holds text the other holds raw bytes;
  // 255 wraps to 0.
  Fill(output, static_cast<std::uint8_t>(fill + 1));
  // The copies must be taken after filling and before the call, as they are the reference for both
  // comparisons.
  const std::vector<std::uint8_t> before = buffer;
  const std::vector<std::uint8_t> outputBefore = output;
  args.buf = buffer.data();
  args.buf2 = output.data();

  const IcResult r = e.call(args);
  // Printed before the checks, so the call and its arguments are already shown when one of them
  // fails.
  if (std::getenv("ZELMAR_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%s(%d, %d, %d, %d): %d, %zu host bytes\n", e.name, args.slot[0], args.slot[1],
                 args.slot[2], args.slot[3], r, line.Written().size());
  }

  CheckBuffer(e, use, before, buffer);
  if (!e.usesReader) {
    // DES works on blocks of 8 bytes: a length of 12 must be refused, while 16 and also 0 must not
    // be.
    const bool refused = desLength % 8 != 0;
    // A refused call may not store any output, so its limit drops to 0 and the whole output buffer
    // is treated as guard.
    const Buffer out{Use::kOut, refused ? 0 : desLength};
    CheckBuffer(e, out, outputBefore, output);
    // Checks both directions: a bad length has to give IC_ERR_PARAM, and a good one must not.
    if (refused != (r == IC_ERR_PARAM)) Fail(std::string(e.name) + ": length " + std::to_string(desLength) + " gave " + std::to_string(r));
    if (!line.Written().empty()) Fail(std::string(e.name) + ": wrote to the line");
  }
  if (r == IC_ERR_PARAM && !line.Written().empty()) {
    const auto& sent = reader.Sent();
    // The reader's own 0x87 can also lead to this result, after bytes were rightly sent. One
    // anywhere in what the reader sent is enough to excuse the call.
    if (std::find(sent.begin(), sent.end(), 0x87) == sent.end()) {
      Fail(std::string(e.name) + ": IC_ERR_PARAM after sending " + std::to_string(line.Written().size()) + " bytes");
    }
  }
  // Compares with the handle really opened instead of testing handleKind, so a substitute that
  // happens to equal it is not reported.
  if (args.handle != handle && !line.Written().empty()) Fail(std::string(e.name) + ": a foreign handle reached the line");
  serial::Close(handle);
  return 0;
}
