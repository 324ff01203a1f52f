// Every export with fuzzed arguments against a reader played from fuzzer bytes.
//
// Input: export index, four argument slots (each a kind byte and its value), a fill byte for
// the caller's buffers, then the reader's stream (see sim/fuzzed_reader.h).
//
// Oracle: nothing stored past a caller's buffer; input buffers never changed; hex text
// changed only by upper-casing, and only within the characters the export reads; a call
// rejected with IC_ERR_PARAM sent nothing (unless the reader itself sent 0x87).
//
// When the reader's stream begins with 0xFD, the far end is instead the software reader with
// a card of the type the next byte names, and no faults: then every success must match the
// card's true state (reads return the card's bytes, writes leave them on the card, counts
// and values are the card's), and every call keeps the link's limits and ends within its
// path's worst case.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "reader/card_models.h"
#include "reader/reader.h"
#include "sim/link_limits.h"
#include "sim/link_timeline.h"
#include "zelmar32.h"

namespace zelmar::fuzz {
namespace {

// How an export uses the caller's buffer, by its argument slots.
enum class Use {
  // With size 0 the whole allocation counts as guard, so a change to any byte of it fails
  // CheckBuffer.
  kNone,
  kOut,     // receives bytes
  kIn,      // read only, never changed
  kInOut,   // holds bytes to write, then receives the reader's reports
  kHexOut,  // receives hex text
  kHexIn,   // hex text, upper-cased in place
};

// One export's contract for its buffer: CheckBuffer fails a change at or beyond size, and use
// decides which changes below size are allowed.
struct Buffer {
  Use use = Use::kNone;
  std::size_t size = 0;  // bytes the export may touch
};

// The arguments of one call. Each export picks the slots it needs; buf and buf2 are borrowed from
// vectors in LLVMFuzzerTestOneInput and are still null while the buffer size is being worked out.
struct Args {
  ReaderHandle handle;
  std::int32_t slot[4];
  std::uint8_t* buf;
  std::uint8_t* buf2;  // second buffer (DES output)
  unsigned desNulls;   // DES: bit 0 a null key, bit 1 a null input, bit 2 a null output
};

const std::uint8_t* DesKey(const Args& a) { return (a.desNulls & 1) != 0 ? nullptr : a.buf; }
// The first 8 bytes of buf are the DES key, so the input starts right after them.
const std::uint8_t* DesInput(const Args& a) { return (a.desNulls & 2) != 0 ? nullptr : a.buf + 8; }
std::uint8_t* DesOutput(const Args& a) { return (a.desNulls & 4) != 0 ? nullptr : a.buf2; }

// Models the exports' cut to a signed 16-bit number: 65537 becomes 1, 65535 becomes -1 and 32768
// becomes -32768. Going through unsigned keeps the mask well defined for negative arguments.
int Low16(std::int32_t v) { return static_cast<short>(static_cast<std::uint32_t>(v) & 0xFFFFu); }
// A negative count after the cut allows no bytes at all: 65535 turns into -1 and then 0.
std::size_t Count16(std::int32_t v) { return static_cast<std::size_t>(std::max(0, Low16(v))); }
// Two characters per byte and none for a terminating zero, so an export that stored one would fail
// CheckBuffer.
std::size_t Hex16(std::int32_t v) { return 2 * Count16(v); }
// Above 2048 bytes a hex write may not touch its text: 2048 allows 4096 characters, 2049 allows
// none.
std::size_t HexWrite16(std::int32_t v) { return Low16(v) > 2048 ? 0 : Hex16(v); }
// For exports whose count is not cut to 16 bits: 65537 allows 0 bytes here, while Count16 would
// allow 1.
std::size_t Count32(std::int32_t v) { return v < 1 || v > 32767 ? 0 : static_cast<std::size_t>(v); }
// Zone 1 has a 6-byte code and zone 2 a 4-byte code; any other number allows no access. The zone
// is cut first, so 65537 counts as zone 1.
std::size_t ZoneSize(std::int32_t zone) { return Low16(zone) == 1 ? 6 : Low16(zone) == 2 ? 4 : 0; }
// Copies the bit pattern rather than converting the number, so the fuzzer reaches NaNs, infinities
// and subnormals, and Truth can compare the card with the slot's own bits.
float AsFloat(std::int32_t v) {
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}
char* Text(std::uint8_t* p) { return reinterpret_cast<char*>(p); }

// Ties an export to its call and to the buffer contract for the same arguments. Both members are
// plain function pointers, so the lambdas in the table cannot capture anything. usesReader is
// false for the DES pair, which gets its own buffer layout and checks.
struct Export {
  const char* name;
  IcResult (*call)(const Args&);
  Buffer (*buffer)(const Args&);
  bool usesReader = true;
};

#define NONE [](const Args&) { return Buffer{}; }
// The size expression is pasted into the lambda body, where it may name the parameter a, as in
// Count16(a.slot[1]). The cast to void keeps constant sizes from raising an unused-parameter
// warning.
#define BUF(kind, size)                                       \
  [](const Args& a) {                                         \
    (void)a;                                                  \
    return Buffer{Use::kind, static_cast<std::size_t>(size)}; \
  }

// An input byte modulo the table's length picks the entry, so adding, removing or moving one
// changes which export a stored input reaches. Truth finds its checks by comparing these names; a
// misspelt name would drop the check without any message. Sizes must follow what each export may
// really touch, because the guard begins right after them.
const Export kExports[] = {
    {"IC_Status", [](const Args& a) { return IC_Status(a.handle); }, NONE},
    {"IC_Down", [](const Args& a) { return IC_Down(a.handle); }, NONE},
    {"IC_Pushout", [](const Args& a) { return IC_Pushout(a.handle); }, NONE},
    {"IC_InitType", [](const Args& a) { return IC_InitType(a.handle, a.slot[0]); }, NONE},
    {"IC_Read", [](const Args& a) { return IC_Read(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kOut, Count16(a.slot[1]))},
    {"IC_Write", [](const Args& a) { return IC_Write(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kIn, Count16(a.slot[1]))},
    {"IC_Erase", [](const Args& a) { return IC_Erase(a.handle, a.slot[0], a.slot[1]); }, NONE},
    {"IC_Read_Int",
     [](const Args& a) { return IC_Read_Int(a.handle, a.slot[0], reinterpret_cast<int*>(a.buf)); },
     BUF(kOut, 4)},
    {"IC_Read_Float",
     [](const Args& a) {
       return IC_Read_Float(a.handle, a.slot[0], reinterpret_cast<float*>(a.buf));
     },
     BUF(kOut, 4)},
    {"IC_Write_Int", [](const Args& a) { return IC_Write_Int(a.handle, a.slot[0], a.slot[1]); },
     NONE},
    {"IC_Write_Float",
     [](const Args& a) { return IC_Write_Float(a.handle, a.slot[0], AsFloat(a.slot[1])); }, NONE},
    {"IC_Read_Hex",
     [](const Args& a) { return IC_Read_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); },
     BUF(kHexOut, Hex16(a.slot[1]))},
    {"IC_Write_Hex",
     [](const Args& a) { return IC_Write_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); },
     BUF(kHexIn, HexWrite16(a.slot[1]))},
    {"IC_ReadProtection",
     [](const Args& a) { return IC_ReadProtection(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kOut, Count16(a.slot[1]))},
    {"IC_ReadWithProtection",
     [](const Args& a) { return IC_ReadWithProtection(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kOut, 2 * (static_cast<std::uint32_t>(a.slot[1]) & 0xFFu))},
    {"IC_WriteProtection",
     [](const Args& a) { return IC_WriteProtection(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kInOut, Count16(a.slot[1]))},
    {"IC_WriteWithProtection",
     [](const Args& a) { return IC_WriteWithProtection(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kInOut, Count16(a.slot[1]))},
    {"IC_Write24", [](const Args& a) { return IC_Write24(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kIn, Count16(a.slot[1]))},
    {"IC_Write24_Hex",
     [](const Args& a) { return IC_Write24_Hex(a.handle, a.slot[0], a.slot[1], Text(a.buf)); },
     BUF(kHexIn, HexWrite16(a.slot[1]))},
    {"IC_Write64", [](const Args& a) { return IC_Write64(a.handle, a.slot[0], a.slot[1], a.buf); },
     BUF(kIn, Count16(a.slot[1]))},
    {"IC_DirectRead",
     [](const Args& a) { return IC_DirectRead(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf); },
     BUF(kOut, Count32(a.slot[2]))},
    {"IC_DirectRead_Hex",
     [](const Args& a) {
       return IC_DirectRead_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf));
     },
     BUF(kHexOut, 2 * Count32(a.slot[2]))},
    {"IC_DirectWrite",
     [](const Args& a) { return IC_DirectWrite(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf); },
     BUF(kIn, Count32(a.slot[2]))},
    {"IC_DirectWrite_Hex",
     [](const Args& a) {
       // The count is compared with 2048 before any cut, since this export takes it in full.
       return IC_DirectWrite_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf));
     },
     BUF(kHexIn, a.slot[2] > 2048 ? 0 : 2 * Count32(a.slot[2]))},
    {"IC_WriteByBuffer",
     [](const Args& a) {
       return IC_WriteByBuffer(a.handle, a.slot[0], a.slot[1], a.slot[2], a.buf);
     },
     BUF(kIn, Count32(a.slot[2]))},
    {"IC_WriteByBuffer_Hex",
     [](const Args& a) {
       return IC_WriteByBuffer_Hex(a.handle, a.slot[0], a.slot[1], a.slot[2], Text(a.buf));
     },
     BUF(kHexIn, a.slot[2] > 2048 ? 0 : 2 * Count32(a.slot[2]))},
    {"IC_ReadCount_SLE4442", [](const Args& a) { return IC_ReadCount_SLE4442(a.handle); }, NONE},
    {"IC_CheckPass_SLE4442", [](const Args& a) { return IC_CheckPass_SLE4442(a.handle, a.buf); },
     BUF(kIn, 3)},
    {"IC_ChangePass_SLE4442", [](const Args& a) { return IC_ChangePass_SLE4442(a.handle, a.buf); },
     BUF(kIn, 3)},
    {"IC_CheckPass_4442hex",
     [](const Args& a) { return IC_CheckPass_4442hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 6)},
    {"IC_ChangePass_4442hex",
     [](const Args& a) { return IC_ChangePass_4442hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 6)},
    {"IC_ReadCount_SLE4428", [](const Args& a) { return IC_ReadCount_SLE4428(a.handle); }, NONE},
    {"IC_CheckPass_SLE4428", [](const Args& a) { return IC_CheckPass_SLE4428(a.handle, a.buf); },
     BUF(kIn, 2)},
    {"IC_ChangePass_SLE4428", [](const Args& a) { return IC_ChangePass_SLE4428(a.handle, a.buf); },
     BUF(kIn, 2)},
    {"IC_CheckPass_4428hex",
     [](const Args& a) { return IC_CheckPass_4428hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ChangePass_4428hex",
     [](const Args& a) { return IC_ChangePass_4428hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ReadCount_102", [](const Args& a) { return IC_ReadCount_102(a.handle); }, NONE},
    {"IC_CheckPass_102", [](const Args& a) { return IC_CheckPass_102(a.handle, a.buf); },
     BUF(kIn, 2)},
    {"IC_CheckPass_102hex",
     [](const Args& a) { return IC_CheckPass_102hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_ChangePass_102", [](const Args& a) { return IC_ChangePass_102(a.handle, a.buf); },
     BUF(kIn, 2)},
    {"IC_ChangePass_102hex",
     [](const Args& a) { return IC_ChangePass_102hex(a.handle, Text(a.buf)); }, BUF(kHexIn, 4)},
    {"IC_CheckAZPass_102",
     [](const Args& a) { return IC_CheckAZPass_102(a.handle, a.slot[0], a.buf); },
     BUF(kIn, ZoneSize(a.slot[0]))},
    {"IC_CheckAZPass_102hex",
     [](const Args& a) { return IC_CheckAZPass_102hex(a.handle, a.slot[0], Text(a.buf)); },
     BUF(kHexIn, 2 * ZoneSize(a.slot[0]))},
    {"IC_ChangeAZPass_102",
     [](const Args& a) { return IC_ChangeAZPass_102(a.handle, a.slot[0], a.buf); },
     BUF(kIn, ZoneSize(a.slot[0]))},
    {"IC_ChangeAZPass_102hex",
     [](const Args& a) { return IC_ChangeAZPass_102hex(a.handle, a.slot[0], Text(a.buf)); },
     BUF(kHexIn, 2 * ZoneSize(a.slot[0]))},
    {"IC_Erase_102", [](const Args& a) { return IC_Erase_102(a.handle, a.slot[0], a.slot[1]); },
     NONE},
    {"IC_Fuse_102", [](const Args& a) { return IC_Fuse_102(a.handle); }, NONE},
    {"IC_CheckPass_1604",
     [](const Args& a) { return IC_CheckPass_1604(a.handle, a.slot[0], a.buf); }, BUF(kIn, 2)},
    {"IC_ChangePass_1604",
     [](const Args& a) { return IC_ChangePass_1604(a.handle, a.slot[0], a.buf); }, BUF(kIn, 2)},
    {"IC_CheckPass_1604hex",
     [](const Args& a) { return IC_CheckPass_1604hex(a.handle, a.slot[0], Text(a.buf)); },
     BUF(kHexIn, 4)},
    {"IC_ChangePass_1604hex",
     [](const Args& a) { return IC_ChangePass_1604hex(a.handle, a.slot[0], Text(a.buf)); },
     BUF(kHexIn, 4)},
    {"IC_ReadCount_1604", [](const Args& a) { return IC_ReadCount_1604(a.handle, a.slot[0]); },
     NONE},
    {"IC_Fuse_1604", [](const Args& a) { return IC_Fuse_1604(a.handle); }, NONE},
    {"IC_RValue", [](const Args& a) { return IC_RValue(a.handle); }, NONE},
    {"IC_DEValue", [](const Args& a) { return IC_DEValue(a.handle, a.slot[0]); }, NONE},
    {"IC_CheckPass_4406", [](const Args& a) { return IC_CheckPass_4406(a.handle, a.buf); },
     BUF(kIn, 3)},
    {"IC_ReadCount_4406", [](const Args& a) { return IC_ReadCount_4406(a.handle); }, NONE},
    {"IC_Fuse_4406", [](const Args& a) { return IC_Fuse_4406(a.handle, a.slot[0]); }, NONE},
    // DES: key in the buffer, input in buf + 8, output in buf2; checked apart below.
    {"IC_Encrypt",
     [](const Args& a) { return IC_Encrypt(DesKey(a), DesInput(a), a.slot[0], DesOutput(a)); },
     NONE, false},
    {"IC_Decrypt",
     [](const Args& a) { return IC_Decrypt(DesKey(a), DesInput(a), a.slot[0], DesOutput(a)); },
     NONE, false},
};

#undef NONE
#undef BUF

// Argument slots: small numbers, the edges that matter, or any 32-bit pattern.
std::int32_t FuzzSlot(FuzzInput& in) {
  // Values on both sides of the limits used in this harness, such as 2048 and 2049 for hex writes
  // or 32767 and 32768 for Count32. 65537 and 0x10005 look large but become 1 and 5 when cut to 16
  // bits.
  static constexpr std::int32_t kEdges[] = {0,
                                            1,
                                            -1,
                                            2,
                                            3,
                                            4,
                                            5,
                                            7,
                                            8,
                                            9,
                                            10,
                                            11,
                                            12,
                                            13,
                                            14,
                                            15,
                                            31,
                                            32,
                                            33,
                                            223,
                                            224,
                                            225,
                                            250,
                                            251,
                                            255,
                                            256,
                                            257,
                                            263,
                                            264,
                                            265,
                                            300,
                                            1021,
                                            1022,
                                            2047,
                                            2048,
                                            2049,
                                            4096,
                                            32767,
                                            32768,
                                            65535,
                                            65536,
                                            65537,
                                            0x10005,
                                            -32768,
                                            -32769,
                                            0x7FFFFFFF,
                                            static_cast<std::int32_t>(0x80000000u)};
  const std::uint8_t kind = in.Byte();
  // The kind byte decides how many more bytes are used, so changing it in an input can shift every
  // slot after it.
  switch (kind % 4) {
    case 0: return in.Byte();
    case 1: return kEdges[in.Byte() % (sizeof kEdges / sizeof kEdges[0])];
    // The cast to 16 bits sign-extends, which gives small negative numbers a good share: bytes
    // 0xFF 0xFF make -1.
    case 2: return static_cast<std::int16_t>(in.Byte() | (in.Byte() << 8));
    default: return in.Slot();
  }
}

// Bytes for the caller's buffer: hex digits of both cases, other characters, any byte.
void Fill(std::vector<std::uint8_t>& bytes, std::uint8_t seed) {
  static constexpr char kText[] = "0123456789abcdefABCDEFgz :\x7f";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The pattern depends only on seed and position, so a stored input replays exactly. An odd
    // seed picks characters from kText, without its terminator: seed 1 starts with 131 % 27 = 23,
    // a 'z', then 160 % 27 = 25, a ':'. An even seed uses the raw values: seed 2 starts with 6,
    // then 35.
    const auto mix = static_cast<std::uint8_t>((seed * 131u + i * 29u) & 0xFFu);
    bytes[i] = (seed & 1) != 0 ? static_cast<std::uint8_t>(kText[mix % (sizeof kText - 1)]) : mix;
  }
}

// Compares the whole allocation with its copy from before the call, contract part and guard alike.
// Both vectors must have the same length. Bytes that kept their value pass at once, so a store of
// the same value goes unnoticed; for output uses, changes inside the size are accepted here and
// their content is left to Truth.
void CheckBuffer(const Export& e, const Buffer& b, const std::vector<std::uint8_t>& before,
                 const std::vector<std::uint8_t>& after) {
  const std::size_t total = before.size();
  const std::string name = e.name;
  for (std::size_t i = 0; i < total; ++i) {
    const bool inside = i < b.size;
    const std::uint8_t was = before[i];
    const std::uint8_t is = after[i];
    if (was == is) continue;
    if (!inside)
      Fail(name + ": changed byte " + std::to_string(i) + " past the " + std::to_string(b.size) +
           " it may touch");
    if (b.use == Use::kIn) Fail(name + ": changed its input buffer at " + std::to_string(i));
    // Only a lower-case letter can pass once a byte has changed: 'a' to 'A' is fine, but a '1'
    // that changed fails, since toupper leaves it '1'.
    if (b.use == Use::kHexIn && is != std::toupper(was)) {
      Fail(name + ": hex text changed other than by upper-casing at " + std::to_string(i));
    }
  }
}

// Picks the far end when it is the first byte of the reader's stream; the byte after it then gives
// the card type.
constexpr std::uint8_t kTrueReaderMark = 0xFD;

// Upper-case digits, high half first, so 0x3A becomes "3A". IC_Read_Hex must match this exactly,
// letter case included.
std::string HexOf(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}
// Lower-case letters give -1 too: the text is looked at after the export has upper-cased it in
// place.
int Digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A success against the software reader holds on its card.
class Truth {
 public:
  explicit Truth(reader::Reader& r) : reader_(r) {}

  // Runs after the call and compares its result with the card as it now stands. Most checks need r
  // == 0, but counts and values are themselves the result, so those accept other numbers. An
  // export not named here gets no check of its content.
  void Check(const Export& e, const Args& a, IcResult r, const std::vector<std::uint8_t>& before) {
    card_ = reader_.GetCard();
    // With no card in the reader there is no state to compare with.
    if (card_ == nullptr) return;
    const std::string name = e.name;
    // Cut in the same way as the exports cut them, so that both sides speak of the same place on
    // the card.
    const int address = Low16(a.slot[0]);
    const int count = Low16(a.slot[1]);
    if (r == 0 && (name == "IC_Read" || name == "IC_Read_Hex")) {
      // Has to come before Visible, which copies without a range check; Fail does not return, so a
      // bad range never reaches the copy.
      if (!Inside(address, count)) Fail(name + ": success outside the card");
      const auto want = Visible(static_cast<std::size_t>(address), static_cast<std::size_t>(count));
      const bool same = name == "IC_Read" ? std::equal(want.begin(), want.end(), a.buf)
                                          : HexOf(want.data(), want.size()) ==
                                                std::string(Text(a.buf), 2 * want.size());
      if (!same) Fail(name + ": returned what the card does not hold");
    }
    if (r == 0 && (name == "IC_Write" || name == "IC_Write24" || name == "IC_Write64")) {
      if (!Inside(address, count)) Fail(name + ": success outside the card");
      // Compares with the raw memory instead of Visible, because a successful write must have
      // changed the card even where a read would show zeros.
      if (!std::equal(a.buf, a.buf + count, card_->memory.begin() + address))
        Fail(name + ": the card holds other bytes");
    }
    if (r == 0 && (name == "IC_Write_Hex" || name == "IC_Write24_Hex")) {
      if (!Inside(address, count)) Fail(name + ": success outside the card");
      for (int i = 0; i < count; ++i) {
        const int hi = Digit(a.buf[2 * i]), lo = Digit(a.buf[2 * i + 1]);
        if (hi < 0 || lo < 0) continue;  // not a hex pair: nothing to hold the card to
        // The pair is joined high digit first: "3A" gives 3 << 4 | 10, which is 0x3A.
        if (card_->memory[static_cast<std::size_t>(address + i)] != (hi << 4 | lo))
          Fail(name + ": the card holds other bytes");
      }
    }
    if (r == 0 && (name == "IC_Read_Int" || name == "IC_Read_Float")) {
      if (!Inside(address, 4)) Fail(name + ": success outside the card");
      const auto want = Visible(static_cast<std::size_t>(address), 4);
      if (!std::equal(a.buf, a.buf + 4, want.begin()))
        Fail(name + ": returned what the card does not hold");
    }
    if (r == 0 && (name == "IC_Write_Int" || name == "IC_Write_Float")) {
      if (!Inside(address, 4)) Fail(name + ": success outside the card");
      std::uint8_t bytes[4];
      const auto v = static_cast<std::uint32_t>(a.slot[1]);
      // The card must hold the value with its low byte first: 0x01020304 is stored as 04 03 02 01.
      // For IC_Write_Float the slot already carries the float's bits, so the same bytes apply.
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
      if (!std::equal(bytes, bytes + 4, card_->memory.begin() + address))
        Fail(name + ": the card holds another value");
    }
    if (r == 0 &&
        (name == "IC_DirectRead" || name == "IC_DirectWrite" || name == "IC_WriteByBuffer")) {
      // Here slot 0 is a page of 264 bytes and slot 1 an offset into it: page 2, offset 10 is byte
      // 2 * 264 + 10 = 538.
      const long at = static_cast<long>(a.slot[0]) * 264 + a.slot[1];
      const long n = a.slot[2];
      if (at < 0 || n < 1 || at + n > static_cast<long>(card_->memory.size()))
        Fail(name + ": success outside the card");
      // One comparison serves both directions: after a read the buffer must equal the card, after
      // a write the card must equal the buffer.
      if (!std::equal(a.buf, a.buf + n, card_->memory.begin() + at))
        Fail(name + ": the card and the buffer differ");
    }
    // Results from -255 to -1 are left out, as they cannot be told from error codes. The type is
    // tested before the cast below, which would throw for another kind of card.
    if (name == "IC_RValue" && (r >= 0 || r < -255) && config4406()) {
      const auto& c = dynamic_cast<const reader::Card4406&>(*card_);
      // Only the low 16 bits are compared, so the sign extension of the result does not matter:
      // -300 and 0xFED4 count as equal.
      if (static_cast<std::uint16_t>(r) != static_cast<std::uint16_t>(c.Value()))
        Fail(name + ": not the card's value");
    }
    if (r >= 0 && name == "IC_ReadCount_SLE4442" && card_->Type() == reader::CardType::kSle4442) {
      // Each set bit among the low 3 is one attempt: a counter of 0b101 must give 2.
      if (r != std::popcount(static_cast<unsigned>(card_->errorCounter & 0x07)))
        Fail(name + ": not the card's count");
    }
    if (r >= 0 && name == "IC_ReadCount_SLE4428" && card_->Type() == reader::CardType::kSle4428) {
      // On this card the counter lies in main memory, at byte 1021, and all 8 bits count.
      if (r != std::popcount(static_cast<unsigned>(card_->memory[1021])))
        Fail(name + ": not the card's count");
    }
    (void)before;
  }

 private:
  bool config4406() const { return card_->Type() == reader::CardType::k4406; }
  bool Inside(int address, int count) const {
    // The signs are tested first, since a negative number cast to size_t would turn huge. On a
    // 256-byte card address 250 with count 6 fits, while count 7 does not.
    return address >= 0 && count >= 1 &&
           static_cast<std::size_t>(address) + static_cast<std::size_t>(count) <=
               card_->memory.size();
  }
  // What a read should return: the card's bytes, with secret ones shown as 0 until the code has
  // been presented. The range must have passed Inside already.
  std::vector<std::uint8_t> Visible(std::size_t address, std::size_t count) const {
    std::vector<std::uint8_t> out(
        card_->memory.begin() + static_cast<std::ptrdiff_t>(address),
        card_->memory.begin() + static_cast<std::ptrdiff_t>(address + count));
    if (!card_->CodePresented()) {
      for (std::size_t i = 0; i < count; ++i) {
        if (card_->IsSecretAddress(address + i)) out[i] = 0;
      }
    }
    return out;
  }

  reader::Reader& reader_;
  const reader::Card* card_ = nullptr;
};

}  // namespace
}  // namespace zelmar::fuzz

// Runs one export once and checks it. The order of reads from head is the input format: export,
// four slots, handle byte, fill byte, then the reader's stream. A broken rule ends the process
// through Fail, so reaching the return means that the checks held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  using namespace zelmar::fuzz;
  // Each input alone: the same clock and handle numbers as in any other run of it.
  sim::StartFresh();
  FuzzInput head(data, size);
  constexpr std::size_t kCount = sizeof kExports / sizeof kExports[0];
  const Export& e = kExports[head.Byte() % kCount];
  Args args{};
  // All four slots are read even if the export uses fewer, so the bytes that follow do not depend
  // on the export chosen.
  for (std::int32_t& s : args.slot) s = FuzzSlot(head);
  const std::uint8_t handleKind = head.Byte();
  const std::uint8_t fill = head.Byte();

  sim::SimLine line("FUZZ-EXPORTS");
  const serial::Handle handle = line.Open();
  if (handle == serial::kInvalidHandle) Fail("cannot open the simulated line");
  // Drops what opening the line recorded, so that Written() below counts only bytes sent by the
  // call under test.
  line.ClearRecord();
  // The far end: fuzzer bytes, or the software reader without faults.
  const bool trueReader = head.RestSize() >= 2 && head.Rest()[0] == kTrueReaderMark;
  // Owns the software reader while the line holds just a raw pointer to it, so it must live until
  // the call is over. The mark needs a type byte after it; a lone 0xFD is played as an ordinary
  // stream.
  std::unique_ptr<reader::Reader> softwareReader;
  if (trueReader) {
    // The remainder plus 1 gives types 1 to 8: a byte of 11 leaves 3 and selects type 4.
    softwareReader =
        std::make_unique<reader::Reader>(static_cast<reader::CardType>(1 + head.Rest()[1] % 8));
    line.SetFarEnd(softwareReader.get());
  }
  // Exists in both modes because its ReadFaults() is asked for after the call, but it gets no data
  // and is not attached when the software reader answers.
  FuzzedReader reader(trueReader ? nullptr : head.Rest(), trueReader ? 0 : head.RestSize());
  if (!trueReader) reader.Attach(line);
  sim::LinkTimeline timeline;
  timeline.Attach(line);
  // Now and then a handle that is not an open port.
  args.handle = handleKind == 0xFF   ? -1
                : handleKind == 0xFE ? 0
                : handleKind == 0xFD ? handle + 1
                                     : handle;

  // Sizes must come from the slots alone: buf is still null here, and the allocation below depends
  // on the answer.
  Buffer use = e.buffer(args);
  // The buffer holds what the export may touch plus a guard; DES gets key, input and output.
  std::size_t desLength = 0;
  if (!e.usesReader) {
    // DES takes its length as an unsigned 16-bit number, unlike the signed cut in Low16: -8
    // becomes 65528, a multiple of 8 and so a valid length.
    desLength = static_cast<std::uint16_t>(static_cast<std::uint32_t>(args.slot[0]) & 0xFFFFu);
    use = Buffer{Use::kIn, 8 + desLength};
    // The handle byte means nothing to DES: now and then it makes pointers null instead.
    args.desNulls = handleKind >= 0xF8 ? handleKind & 7u : 0u;
  }
  // Contract bytes and guard lie in one vector and are filled with one pattern, so an overrun
  // shows up as a difference from the copy taken below.
  std::vector<std::uint8_t> buffer(use.size + GuardedBuffer::kGuard);
  Fill(buffer, fill);
  std::vector<std::uint8_t> output(desLength + GuardedBuffer::kGuard);
  // The next seed has the other parity, so one of the two buffers holds text and the other raw
  // values.
  Fill(output, static_cast<std::uint8_t>(fill + 1));
  const std::vector<std::uint8_t> before = buffer;
  const std::vector<std::uint8_t> outputBefore = output;
  args.buf = buffer.data();
  args.buf2 = output.data();

  // The timeline has to be open before the call and closed after it, for its violations and time
  // bound to describe this call. Time is read from the simulated clock, so a slow host does not
  // affect the result.
  timeline.BeginCall();
  const std::uint64_t startUs = sim::NowUs();
  const IcResult r = e.call(args);
  const std::uint64_t elapsedUs = sim::NowUs() - startUs;
  timeline.EndCall(sim::NowUs(), reader.ReadFaults());
  if (trueReader) {
    for (const std::string& v : timeline.Violations())
      Fail(std::string(e.name) + ": the link " + v);
    // Allows one clock tick beyond the bound; kTickMs is in milliseconds, hence the factor 1000.
    if (elapsedUs > timeline.CallBoundUs() + sim::limits::kTickMs * 1000) {
      Fail(std::string(e.name) + ": took " + std::to_string(elapsedUs) + " us, its path's bound " +
           std::to_string(timeline.CallBoundUs()));
    }
    Truth(*softwareReader).Check(e, args, r, before);
  }
  if (std::getenv("ZELMAR_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "%s(%d, %d, %d, %d): %d, %zu host bytes\n", e.name, args.slot[0],
                 args.slot[1], args.slot[2], args.slot[3], r, line.Written().size());
  }

  CheckBuffer(e, use, before, buffer);
  if (!e.usesReader) {
    // DES must refuse a length that is not a multiple of 8, or any null pointer when there is
    // data: 12 is refused, 16 is accepted, and length 0 passes even with null pointers.
    const bool refused = desLength % 8 != 0 || (desLength != 0 && args.desNulls != 0);
    // After a refusal the allowed size is 0, so the output must be wholly untouched.
    const Buffer out{Use::kOut, refused ? 0 : desLength};
    CheckBuffer(e, out, outputBefore, output);
    // Checked both ways: a refusal must give IC_ERR_PARAM, and an accepted call must not.
    if (refused != (r == IC_ERR_PARAM))
      Fail(std::string(e.name) + ": length " + std::to_string(desLength) + " gave " +
           std::to_string(r));
    if (!line.Written().empty()) Fail(std::string(e.name) + ": wrote to the line");
  }
  // Left out for the software reader, since Sent() belongs to the fuzzed reader, which is not
  // attached then.
  if (r == IC_ERR_PARAM && !line.Written().empty() && !trueReader) {
    const auto& sent = reader.Sent();
    if (std::find(sent.begin(), sent.end(), 0x87) == sent.end()) {
      Fail(std::string(e.name) + ": IC_ERR_PARAM after sending " +
           std::to_string(line.Written().size()) + " bytes");
    }
  }
  // Applies whatever the result was: with a handle other than the open one, not a single byte may
  // appear on the line.
  if (args.handle != handle && !line.Written().empty())
    Fail(std::string(e.name) + ": a foreign handle reached the line");
  serial::Close(handle);
  return 0;
}
