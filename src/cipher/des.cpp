// DES, table-driven, in ECB mode.
//
// The S-boxes folded with P and PC-2 in chunks are lookup tables, 4 KiB in all, built at
// compile time from the FIPS 46 tables below; IP, FP and PC-1 are bit shuffles, checked
// against those tables at compile time. A call builds only its key schedule, in its own
// storage. Bits are numbered as FIPS 46 numbers them:
// bit 1 is the most significant bit of byte 0.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "src/cipher/des.h"

namespace zelmar::cipher {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---- FIPS 46 ------------------------------------------------------------------------------

constexpr u8 kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr u8 kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr u8 kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// kS[box][row * 16 + column]
constexpr u8 kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr u8 kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                         35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                         46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr u8 kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr u8 kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---- Permutations as bit shuffles ----------------------------------------------------------

// A bit permutation the slow way, straight from its list: output bit i + 1 (counted from the
// top of an N-bit result) is input bit source[i] (counted from the top of `inputBits`). The
// yardstick that the fast forms below are checked against at compile time.
template <std::size_t N>
constexpr u64 PermuteByList(const u8 (&source)[N], u64 v, int inputBits) {
  u64 out = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if ((v >> (inputBits - source[i])) & 1) out |= u64{1} << (N - 1 - i);
  }
  return out;
}

// The block (or key) as an 8 x 8 bit matrix, one byte a row, turned: byte j of the result
// (byte 0 on top) holds bit column j of the input, the last input byte's bit on top. IP and
// PC-1 both read their input column by column from the last byte up, so each is this and a
// few byte moves, with no table to fetch.
constexpr u64 SwapTransposeSteps(u64 v) {
  u64 t = (v ^ (v >> 7)) & 0x00AA00AA00AA00AAull;
  v ^= t ^ (t << 7);
  t = (v ^ (v >> 14)) & 0x0000CCCC0000CCCCull;
  v ^= t ^ (t << 14);
  t = (v ^ (v >> 28)) & 0x00000000F0F0F0F0ull;
  v ^= t ^ (t << 28);
  return v;
}
constexpr u64 Columns(u64 v) { return SwapTransposeSteps(__builtin_bswap64(v)); }
constexpr u64 FromColumns(u64 q) { return __builtin_bswap64(SwapTransposeSteps(q)); }

// Bytes 1, 3, 5, 7 of v (byte 0 on top) as one word, and the reverse.
constexpr u32 OddBytes(u64 v) {
  v &= 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<u32>(v | (v >> 16));
}
constexpr u64 SpreadToOddBytes(u32 x) {
  u64 v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  return (v | (v << 8)) & 0x00FF00FF00FF00FFull;
}

// The two halves after IP: L is the even bit columns, R the odd ones (counting from 1).
struct Halves {
  u32 left;
  u32 right;
};

constexpr Halves InitialPermutation(u64 block) {
  const u64 q = Columns(block);
  return {OddBytes(q), OddBytes(q >> 8)};
}

// IP^-1 of (left, right): the caller passes R16 as left and L16 as right.
constexpr u64 FinalPermutation(u32 left, u32 right) {
  return FromColumns(SpreadToOddBytes(left) | SpreadToOddBytes(right) << 8);
}

// PC-1: C in bits 55-28 and D in bits 27-0.
constexpr u64 PermutedChoice1(u64 key) {
  const u64 q = Columns(key);
  const u64 c = q >> 36;
  const u64 d = ((q >> 8) & 0xFF) << 20 | ((q >> 16) & 0xFF) << 12 | ((q >> 24) & 0xFF) << 4 |
                ((q >> 32) & 0xF);
  return c << 28 | d;
}

constexpr bool ShufflesMatchLists() {
  for (int bit = 0; bit < 64; ++bit) {
    const u64 v = u64{1} << bit;
    const Halves h = InitialPermutation(v);
    if ((u64{h.left} << 32 | h.right) != PermuteByList(kIp, v, 64)) return false;
    if (FinalPermutation(h.left, h.right) != v) return false;
    if (PermutedChoice1(v) != PermuteByList(kPc1, v, 64)) return false;
  }
  return true;
}
static_assert(ShufflesMatchLists());

// ---- Round function tables, built at compile time ------------------------------------------

// The round keeps both halves rotated right by one bit. Then the eight 6-bit groups of E are
// plain fields: those of S-boxes 1, 3, 5, 7 at bits 26, 18, 10, 2 of the rotated half, those of
// 2, 4, 6, 8 at the same bits of it rotated left by four more. A subkey is stored the same
// way, in an `even` and an `odd` word (the boxes counted from 0).
constexpr int kGroupShift[4] = {26, 18, 10, 2};

// S-box and P folded together: entry[box][group] is P applied to the box's output in its place
// of the 32-bit S-box result, rotated like the halves. Eight tables of 64 words, 2 KiB.
struct SpTables {
  u32 entry[8][64];
};

constexpr u8 SBox(int box, int group) {
  const int row = ((group >> 4) & 2) | (group & 1);
  const int column = (group >> 1) & 15;
  return kS[box][row * 16 + column];
}

constexpr u32 PBySlowList(u32 v) { return static_cast<u32>(PermuteByList(kP, v, 32)); }

constexpr SpTables BuildSpTables() {
  SpTables tables{};
  for (int box = 0; box < 8; ++box) {
    for (int group = 0; group < 64; ++group) {
      const u32 s = u32{SBox(box, group)} << (28 - 4 * box);
      tables.entry[box][group] = std::rotr(PBySlowList(s), 1);
    }
  }
  return tables;
}

// E the slow way, the 48 bits from the top of a u64: checks the fields above.
constexpr u64 ExpandByList(u32 r) { return PermuteByList(kE, r, 32); }

constexpr bool GroupsMatchExpansion() {
  for (int bit = 0; bit < 32; ++bit) {
    const u32 r = u32{1} << bit;
    const u32 even = std::rotr(r, 1);
    const u32 odd = std::rotl(even, 4);
    const u64 e = ExpandByList(r);
    for (int g = 0; g < 8; ++g) {
      const u32 field = ((g % 2 == 0 ? even : odd) >> kGroupShift[g / 2]) & 63;
      if (field != ((e >> (42 - 6 * g)) & 63)) return false;
    }
  }
  return true;
}
static_assert(GroupsMatchExpansion());

// ---- Key schedule tables, built at compile time --------------------------------------------

// PC-2 as lookups of chunks of the rotated C or D (28 bits: chunks of 5, 5, 6, 6 and 6 bits
// from the top), each entry the subkey bits that the chunk sets, already in the places of the
// round's `even` and `odd` words. C feeds groups 1-4, the high 16 bits of both words: its
// entries hold the even word's part high and the odd word's part low. D feeds groups 5-8, the
// low 16 bits: its entries hold the even word's part low and the odd word's part high.
// 256 entries for each half, 2 KiB.
constexpr int kChunks = 5;
constexpr int kChunkWidth[kChunks] = {5, 5, 6, 6, 6};
constexpr int kChunkStart[kChunks] = {0, 32, 64, 128, 192};  // in the table of its half

struct Pc2Tables {
  u32 c[256];
  u32 d[256];
};

// Where subkey bit i + 1 goes in the (even << 32 | odd) pair.
constexpr int SubkeyPairPos(int i) {
  const int group = i / 6;
  const int shift = kGroupShift[group / 2] + 5 - i % 6;
  return group % 2 == 0 ? 32 + shift : shift;
}

constexpr Pc2Tables BuildPc2Tables() {
  Pc2Tables tables{};
  for (int i = 0; i < 48; ++i) {
    const int in = kPc2[i] - 1;  // 0-27: C, 28-55: D
    const bool fromC = in < 28;
    const int within = in % 28;  // from the top of the half
    int chunk = 0;
    int top = 0;
    while (within >= top + kChunkWidth[chunk]) top += kChunkWidth[chunk++];
    const int bit = kChunkWidth[chunk] - 1 - (within - top);
    // Folded into one word as described above: the even word's bits stay where they are,
    // the odd word's move by 16.
    const int pos = SubkeyPairPos(i);
    const bool even = pos >= 32;
    const int place = even ? pos - 32 : (fromC ? pos - 16 : pos + 16);
    for (int value = 0; value < (1 << kChunkWidth[chunk]); ++value) {
      if ((value >> bit) & 1)
        (fromC ? tables.c : tables.d)[kChunkStart[chunk] + value] |= u32{1} << place;
    }
  }
  return tables;
}

// Every table the transform reads, side by side in one page: a cold call fetches them
// together and misses the address translation once.
struct Tables {
  SpTables sp;
  Pc2Tables pc2;
};
static_assert(sizeof(Tables) == 4096);
alignas(4096) constexpr Tables kTables{BuildSpTables(), BuildPc2Tables()};

// ---- The transform -----------------------------------------------------------------------

// Each 6-bit group sits in the top of a byte, so the byte with its low two bits cleared is
// the group's offset in a table of 4-byte words: one byte move per lookup, no shifting.
inline u32 Sp(int box, u32 byteOffset) {
  return *reinterpret_cast<const u32*>(reinterpret_cast<const char*>(kTables.sp.entry[box]) +
                                       byteOffset);
}

inline u32 RoundFunction(u32 r, u32 keyEven, u32 keyOdd) {
  const u32 even = (r ^ keyEven) & 0xFCFCFCFCu;
  const u32 odd = (std::rotl(r, 4) ^ keyOdd) & 0xFCFCFCFCu;
  return (Sp(0, even >> 24) ^ Sp(2, (even >> 16) & 0xFF) ^ Sp(4, (even >> 8) & 0xFF) ^
          Sp(6, even & 0xFF)) ^
         (Sp(1, odd >> 24) ^ Sp(3, (odd >> 16) & 0xFF) ^ Sp(5, (odd >> 8) & 0xFF) ^
          Sp(7, odd & 0xFF));
}

// Blocks and keys are big-endian: bit 1 is the top bit of byte 0.
inline u64 LoadBlock(const unsigned char* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

inline void StoreBlock(unsigned char* p, u64 v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// ---- Key schedule ------------------------------------------------------------------------

// Total left rotation of C and D before each round's PC-2.
struct Rotations {
  int v[16];
};
constexpr Rotations BuildRotations() {
  Rotations total{};
  int sum = 0;
  for (int i = 0; i < 16; ++i) total.v[i] = sum += kLeftShifts[i];
  return total;
}
constexpr Rotations kRotations = BuildRotations();
static_assert(kRotations.v[15] == 28);

// C and D after PC-1, 28 bits each.
struct KeyHalves {
  u32 c;
  u32 d;
};

constexpr KeyHalves SplitKey(u64 key) {
  const u64 all = PermutedChoice1(key);
  return {static_cast<u32>(all >> 28), static_cast<u32>(all) & 0x0FFFFFFFu};
}

// PC-2 of one half rotated left by `By`: its chunks, from the top, through the half's table.
template <int By>
constexpr u32 Pc2Half(const u32* table, u32 half) {
  const u32 r = ((half << By) | (half >> (28 - By))) & 0x0FFFFFFFu;
  return (table[r >> 23] | table[32 + ((r >> 18) & 31)]) |
         (table[64 + ((r >> 12) & 63)] | table[128 + ((r >> 6) & 63)]) | table[192 + (r & 63)];
}

// Subkey i: PC-2 of C and D rotated left by kRotations.v[i]. Every subkey comes straight from
// C and D, independent of the others.
template <int I>
constexpr void MakeSubkey(const KeyHalves& h, u32& even, u32& odd) {
  constexpr int by = kRotations.v[I];
  const u32 fromC = Pc2Half<by>(kTables.pc2.c, h.c);
  const u32 fromD = Pc2Half<by>(kTables.pc2.d, h.d);
  even = (fromC & 0xFFFF0000u) | (fromD & 0xFFFFu);
  odd = (fromC << 16) | (fromD >> 16);
}

// All sixteen.
template <int... I>
constexpr void MakeSchedule(const KeyHalves& h, u32 (&even)[16], u32 (&odd)[16],
                            std::integer_sequence<int, I...>) {
  (MakeSubkey<I>(h, even[I], odd[I]), ...);
}
constexpr void MakeSchedule(const KeyHalves& h, u32 (&even)[16], u32 (&odd)[16]) {
  MakeSchedule(h, even, odd, std::make_integer_sequence<int, 16>{});
}

// PC-2 and the rotations the slow way, against the tables, for a few keys at compile time.
constexpr bool SubkeysMatchLists(u64 key) {
  const u64 cd = PermuteByList(kPc1, key, 64);
  u64 c = cd >> 28;
  u64 d = cd & 0x0FFFFFFFu;
  u32 even[16] = {}, odd[16] = {};
  MakeSchedule(SplitKey(key), even, odd);
  for (int i = 0; i < 16; ++i) {
    for (int n = 0; n < kLeftShifts[i]; ++n) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    const u64 subkey = PermuteByList(kPc2, c << 28 | d, 56);
    u64 pair = 0;
    for (int b = 0; b < 48; ++b) {
      if ((subkey >> (47 - b)) & 1) pair |= u64{1} << SubkeyPairPos(b);
    }
    if ((u64{even[i]} << 32 | odd[i]) != pair) return false;
  }
  return true;
}
static_assert(SubkeysMatchLists(0x133457799BBCDFF1ull));
static_assert(SubkeysMatchLists(0xFEDCBA9876543210ull));
static_assert(SubkeysMatchLists(0x0123456789ABCDEFull));

// The sixteen 48-bit subkeys, arranged the way the round function consumes them: each 6-bit
// group in the top six bits of a byte, those of S-boxes 1, 3, 5, 7 in s1357 and those of 2, 4,
// 6, 8 in s2468, from the top byte down. It belongs to the call, so calls on different
// threads never meet; the lookup tables are constants.
struct KeySchedule {
  std::uint32_t s1357[16];
  std::uint32_t s2468[16];
};

// Where a transform takes its subkeys from: a schedule built before, or the key itself, each
// subkey made just before its round.
struct StoredKeys {
  const KeySchedule& schedule;
  template <int I>
  void Get(u32& even, u32& odd) const {
    even = schedule.s1357[I];
    odd = schedule.s2468[I];
  }
};

struct FreshKeys {
  KeyHalves halves;
  template <int I>
  void Get(u32& even, u32& odd) const {
    MakeSubkey<I>(halves, even, odd);
  }
};

// A call that starts with its tables out of the caches would wait for them round after
// round; asking for all of them at once overlaps those waits. Every other line: the
// processor fetches the neighbour of a missed line along with it.
inline void FetchTables() {
  const char* const at = reinterpret_cast<const char*>(&kTables);
  for (std::size_t offset = 0; offset < sizeof kTables; offset += 128) {
    __builtin_prefetch(at + offset);
  }
}

// ---- Blocks ------------------------------------------------------------------------------

// Lanes independent blocks at once: a round of one block waits on its lookups, so
// interleaving blocks keeps the processor busy meanwhile. All lanes are read before any is
// stored, so out may equal in.
template <int Lanes, bool Decrypt, typename Keys>
inline void Transform(const Keys& keys, const unsigned char* in, unsigned char* out) {
  u32 left[Lanes];
  u32 right[Lanes];
#pragma GCC unroll 8
  for (int n = 0; n < Lanes; ++n) {
    const Halves h = InitialPermutation(LoadBlock(in + 8 * n));
    left[n] = std::rotr(h.left, 1);
    right[n] = std::rotr(h.right, 1);
  }
  // Two rounds per step, so the halves never need swapping. Decryption takes the subkeys
  // from 16 down to 1.
  [&]<int... Step>(std::integer_sequence<int, Step...>) {
    (
        [&] {
          constexpr int first = Decrypt ? 15 - 2 * Step : 2 * Step;
          constexpr int second = Decrypt ? 14 - 2 * Step : 2 * Step + 1;
          u32 e0, o0, e1, o1;
          keys.template Get<first>(e0, o0);
          keys.template Get<second>(e1, o1);
#pragma GCC unroll 8
          for (int n = 0; n < Lanes; ++n) left[n] ^= RoundFunction(right[n], e0, o0);
#pragma GCC unroll 8
          for (int n = 0; n < Lanes; ++n) right[n] ^= RoundFunction(left[n], e1, o1);
        }(),
        ...);
  }
  (std::make_integer_sequence<int, 8>{});
  // The output of round 16 goes to the final permutation as R16 L16.
#pragma GCC unroll 8
  for (int n = 0; n < Lanes; ++n) {
    StoreBlock(out + 8 * n, FinalPermutation(std::rotl(right[n], 1), std::rotl(left[n], 1)));
  }
}

// Four blocks in flight hide the lookups' latency.
constexpr std::size_t kLanes = 4;

// Clears key material from the stack; the empty asm keeps the clearing from being optimised
// away as a dead store.
template <typename KeyMaterial>
void Wipe(KeyMaterial& secret) {
  std::memset(&secret, 0, sizeof secret);
  __asm__ __volatile__("" : : "r"(&secret) : "memory");
}

template <bool Decrypt>
void TransformBlocks(const KeySchedule& schedule, const unsigned char* in, unsigned char* out,
                     std::size_t blocks) {
  const StoredKeys keys{schedule};
  for (; blocks >= kLanes; blocks -= kLanes, in += 8 * kLanes, out += 8 * kLanes) {
    Transform<kLanes, Decrypt>(keys, in, out);
  }
  for (; blocks > 0; --blocks, in += 8, out += 8) Transform<1, Decrypt>(keys, in, out);
}

// A whole call. A single block (the common short call) takes each subkey as it is made, so
// the key schedule fills the time that the rounds wait on their lookups; longer calls make
// the schedule first, in this frame only.
template <bool Decrypt>
void TransformWithKey(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::size_t blocks) {
  FetchTables();
  KeyHalves halves = SplitKey(LoadBlock(key));
  if (blocks == 1) {
    Transform<1, Decrypt>(FreshKeys{halves}, in, out);
  } else {
    KeySchedule schedule;
    MakeSchedule(halves, schedule.s1357, schedule.s2468);
    TransformBlocks<Decrypt>(schedule, in, out, blocks);
    Wipe(schedule);
  }
  Wipe(halves);
}

}  // namespace

Result TransformEcb(Direction direction, const std::uint8_t* key, const std::uint8_t* input,
                    unsigned bytes, std::uint8_t* output) {
  if (bytes % 8 != 0) return kErrParam;
  if (bytes == 0) return 0;
  if (key == nullptr || input == nullptr || output == nullptr) return kErrParam;
  if (direction == Direction::kDecrypt) {
    TransformWithKey<true>(key, input, output, bytes / 8);
  } else {
    TransformWithKey<false>(key, input, output, bytes / 8);
  }
  return 0;
}

}  // namespace zelmar::cipher
