// DES, table-driven, and the exports IC_Encrypt / IC_Decrypt.
//
// Every lookup table is a constant built at compile time from the FIPS 46 tables below; a call
// builds only its key schedule, in its own storage. Bits are numbered as FIPS 46 numbers them:
// bit 1 is the most significant bit of byte 0.
#include "des.h"

#include <bit>
#include <cstring>

#include "boundary.h"

namespace zelmar::des {
namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// ---- FIPS 46 ------------------------------------------------------------------------------

constexpr u8 kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,
                        62, 54, 46, 38, 30, 22, 14, 6,  64, 56, 48, 40, 32, 24, 16, 8,
                        57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35, 27, 19, 11, 3,
                        61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr u8 kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                       12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                       22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr u8 kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                       2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// kS[box][row * 16 + column]
constexpr u8 kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

constexpr u8 kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                         10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                         63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                         14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr u8 kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                         23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                         41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                         44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr u8 kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---- Tables built at compile time --------------------------------------------------------

// A bit permutation as lookups: entry[chunk][value] holds the output bits that the `Width`-bit
// chunk `chunk` of the input sets when it has that value. The permutation is the OR over all
// chunks.
template <int Chunks, int Width, typename Word = u64>
struct ChunkTable {
  Word entry[Chunks][1 << Width];
};

// Output bit i + 1 takes input bit source[i] and lands at bit position outPos(i) (0 = least
// significant) of the table's words.
template <int Chunks, int Width, typename Word = u64, std::size_t N, typename OutPos>
constexpr ChunkTable<Chunks, Width, Word> BuildChunkTable(const u8 (&source)[N], OutPos outPos) {
  ChunkTable<Chunks, Width, Word> table{};
  for (std::size_t i = 0; i < N; ++i) {
    const int in = source[i] - 1;
    const int chunk = in / Width;
    const int bit = Width - 1 - in % Width;
    for (int value = 0; value < (1 << Width); ++value) {
      if ((value >> bit) & 1) table.entry[chunk][value] |= Word{1} << outPos(i);
    }
  }
  return table;
}

constexpr int PlainPos64(std::size_t i) { return 63 - static_cast<int>(i); }
constexpr int PlainPos56(std::size_t i) { return 55 - static_cast<int>(i); }

// Where bit i + 1 of a 48-bit subkey (or of an expanded half) goes in the (a << 32 | b) word
// pair of KeySchedule: 12-bit groups 0 and 2 in a, 1 and 3 in b.
constexpr int RoundKeyPos(std::size_t i) {
  const int group = static_cast<int>(i) / 12;
  const int within = 11 - static_cast<int>(i) % 12;
  constexpr int kGroupBase[4] = {48, 16, 32, 0};
  return kGroupBase[group] + within;
}

// IP^-1, from IP itself.
struct BitList64 {
  u8 v[64];
};
constexpr BitList64 BuildFinalPermutation() {
  BitList64 inverse{};
  for (int i = 0; i < 64; ++i) inverse.v[kIp[i] - 1] = static_cast<u8>(i + 1);
  return inverse;
}
constexpr BitList64 kFp = BuildFinalPermutation();

alignas(64) constexpr ChunkTable<16, 4> kIpTable = BuildChunkTable<16, 4>(kIp, PlainPos64);
alignas(64) constexpr ChunkTable<16, 4> kFpTable = BuildChunkTable<16, 4>(kFp.v, PlainPos64);
// PC-1 gives C (bits 55-28) and D (bits 27-0).
alignas(64) constexpr ChunkTable<16, 4> kPc1Table = BuildChunkTable<16, 4>(kPc1, PlainPos56);
// PC-2 from the eight 7-bit chunks of C and D. C gives subkey bits 1-24 and D bits 25-48;
// each holds its first 12 bits at 16-27 and its other 12 at 0-11, ready for KeySchedule.
constexpr int HalfKeyPos(std::size_t i) {
  const int within = 11 - static_cast<int>(i % 12);
  return i % 24 < 12 ? 16 + within : within;
}
alignas(64) constexpr ChunkTable<8, 7, u32> kPc2Table =
    BuildChunkTable<8, 7, u32>(kPc2, HalfKeyPos);

// S-boxes in pairs: index (first group << 6) | second group, both outputs in one byte, the
// first box's in the high nibble.
struct SBoxPairs {
  u8 entry[4][4096];
};

constexpr u8 SBox(int box, int group) {
  const int row = ((group >> 4) & 2) | (group & 1);
  const int column = (group >> 1) & 15;
  return kS[box][row * 16 + column];
}

constexpr SBoxPairs BuildSBoxPairs() {
  SBoxPairs pairs{};
  for (int pair = 0; pair < 4; ++pair) {
    for (int index = 0; index < 4096; ++index) {
      pairs.entry[pair][index] =
          static_cast<u8>(SBox(2 * pair, index >> 6) << 4 | SBox(2 * pair + 1, index & 63));
    }
  }
  return pairs;
}

// P as four lookups, one per byte of the S-box output (byte 0: S1 and S2).
struct PTables {
  u32 entry[4][256];
};

constexpr PTables BuildPTables() {
  PTables tables{};
  for (int i = 0; i < 32; ++i) {
    const int in = kP[i] - 1;
    for (int value = 0; value < 256; ++value) {
      if ((value >> (7 - in % 8)) & 1) tables.entry[in / 8][value] |= u32{1} << (31 - i);
    }
  }
  return tables;
}

alignas(64) constexpr SBoxPairs kSBoxPairs = BuildSBoxPairs();
alignas(64) constexpr PTables kPTables = BuildPTables();

// ---- The transform -----------------------------------------------------------------------

// E with fixed rotations and masks, straight into the S-box pair indices: a holds the groups of
// S1 S2 (bits 16-27) and S5 S6 (bits 0-11), b those of S3 S4 and S7 S8.
struct Expanded {
  u32 a;
  u32 b;
};

constexpr Expanded Expand(u32 r) {
  return {(std::rotr(r, 5) & 0x0FC00FC0u) | (std::rotr(r, 7) & 0x003F003Fu),
          (std::rotl(r, 3) & 0x0FC00FC0u) | (std::rotl(r, 1) & 0x003F003Fu)};
}

// The same from the E table, bit by bit: proves the rotations above at compile time.
constexpr u64 ExpandByTable(u32 r) {
  u64 out = 0;
  for (int i = 0; i < 48; ++i) {
    if ((r >> (32 - kE[i])) & 1) out |= u64{1} << RoundKeyPos(static_cast<std::size_t>(i));
  }
  return out;
}

constexpr bool ExpansionMatchesTable() {
  for (int bit = 0; bit < 32; ++bit) {
    const Expanded e = Expand(u32{1} << bit);
    if ((u64{e.a} << 32 | e.b) != ExpandByTable(u32{1} << bit)) return false;
  }
  return true;
}
static_assert(ExpansionMatchesTable());

template <int Chunks>
constexpr u64 Permute(const ChunkTable<Chunks, 4>& table, u64 v) {
  u64 acc[4] = {0, 0, 0, 0};
#pragma GCC unroll 16
  for (int c = 0; c < Chunks; ++c) acc[c % 4] |= table.entry[c][(v >> (4 * (Chunks - 1 - c))) & 15];
  return (acc[0] | acc[1]) | (acc[2] | acc[3]);
}

constexpr bool FinalUndoesInitial() {
  for (int bit = 0; bit < 64; ++bit) {
    if (Permute(kFpTable, Permute(kIpTable, u64{1} << bit)) != u64{1} << bit) return false;
  }
  return true;
}
static_assert(FinalUndoesInitial());

inline u32 RoundFunction(u32 r, u32 keyA, u32 keyB) {
  const Expanded e = Expand(r);
  const u32 a = e.a ^ keyA;
  const u32 b = e.b ^ keyB;
  return kPTables.entry[0][kSBoxPairs.entry[0][a >> 16]] |
         kPTables.entry[2][kSBoxPairs.entry[2][a & 0xFFFFu]] |
         kPTables.entry[1][kSBoxPairs.entry[1][b >> 16]] |
         kPTables.entry[3][kSBoxPairs.entry[3][b & 0xFFFFu]];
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

// C and D after PC-1, each held twice over in 56 bits: every round's rotation is then a plain
// shift, and all sixteen subkeys come straight from here, independent of one another.
struct KeyHalves {
  u64 c;
  u64 d;
};

inline KeyHalves SplitKey(const unsigned char* key) {
  const u64 k = LoadBlock(key);
  const u64 all = Permute(kPc1Table, k);
  const u64 c = all >> 28;
  const u64 d = all & 0x0FFFFFFFu;
  return {c << 28 | c, d << 28 | d};
}

// Subkey i: PC-2 of C and D rotated left by kRotations.v[i], read as four 7-bit chunks each.
inline void MakeSubkey(const KeyHalves& h, int i, u32& a, u32& b) {
  // Chunk j (top first) of the rotated C is bits 49 - s - 7j to 55 - s - 7j of the doubled C.
  const int shift = 49 - kRotations.v[i];
  const auto& t = kPc2Table.entry;
  const u32 fromC = (t[0][(h.c >> shift) & 127] | t[1][(h.c >> (shift - 7)) & 127]) |
                    (t[2][(h.c >> (shift - 14)) & 127] | t[3][(h.c >> (shift - 21)) & 127]);
  const u32 fromD = (t[4][(h.d >> shift) & 127] | t[5][(h.d >> (shift - 7)) & 127]) |
                    (t[6][(h.d >> (shift - 14)) & 127] | t[7][(h.d >> (shift - 21)) & 127]);
  a = (fromC & 0x0FFF0000u) | (fromD >> 16);
  b = ((fromC & 0xFFFFu) << 16) | (fromD & 0x0FFFu);  // the low half of C moves up
}

// Where a transform takes its subkeys from: a schedule built before, or the key itself, each
// subkey made just before its round (and kept for the blocks after). Made on the way, the
// key schedule overlaps the first blocks' rounds, which wait on their lookups.
struct StoredKeys {
  const KeySchedule& schedule;
  void Get(int i, u32& a, u32& b) const {
    a = schedule.a[i];
    b = schedule.b[i];
  }
};

struct FreshKeys {
  KeyHalves halves;
  void Get(int i, u32& a, u32& b) const { MakeSubkey(halves, i, a, b); }
};

struct FreshKeysKept {
  KeyHalves halves;
  KeySchedule& schedule;
  void Get(int i, u32& a, u32& b) const {
    MakeSubkey(halves, i, a, b);
    schedule.a[i] = a;
    schedule.b[i] = b;
  }
};

// ---- Blocks ------------------------------------------------------------------------------

// Lanes independent blocks at once: a round of one block waits on two dependent lookups, so
// interleaving blocks keeps the processor busy meanwhile. All lanes are read before any is
// stored, so out may equal in.
template <int Lanes, bool Decrypt, typename Keys>
inline void Transform(const Keys& keys, const unsigned char* in, unsigned char* out) {
  u32 left[Lanes];
  u32 right[Lanes];
#pragma GCC unroll 8
  for (int n = 0; n < Lanes; ++n) {
    const u64 v = Permute(kIpTable, LoadBlock(in + 8 * n));
    left[n] = static_cast<u32>(v >> 32);
    right[n] = static_cast<u32>(v);
  }
  // Two rounds per step, so the halves never need swapping. Decryption takes the subkeys
  // from 16 down to 1.
#pragma GCC unroll 8
  for (int round = 0; round < 16; round += 2) {
    u32 a0, b0, a1, b1;
    keys.Get(Decrypt ? 15 - round : round, a0, b0);
    keys.Get(Decrypt ? 14 - round : round + 1, a1, b1);
#pragma GCC unroll 8
    for (int n = 0; n < Lanes; ++n) left[n] ^= RoundFunction(right[n], a0, b0);
#pragma GCC unroll 8
    for (int n = 0; n < Lanes; ++n) right[n] ^= RoundFunction(left[n], a1, b1);
  }
  // The output of round 16 goes to the final permutation as R16 L16.
#pragma GCC unroll 8
  for (int n = 0; n < Lanes; ++n) {
    StoreBlock(out + 8 * n, Permute(kFpTable, u64{right[n]} << 32 | left[n]));
  }
}

constexpr std::size_t kLanes = 4;

// Clears key material from the stack; the empty asm keeps the clearing from being optimised
// away as a dead store.
void Wipe(KeySchedule& schedule) {
  std::memset(&schedule, 0, sizeof schedule);
  __asm__ __volatile__("" : : "r"(&schedule) : "memory");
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

// A whole call. A single block (the common short call) takes each subkey as it is made; a call
// of kLanes blocks or more makes the subkeys during its first group and keeps them, in this
// frame only, for the groups after.
template <bool Decrypt>
void TransformWithKey(const unsigned char* key, const unsigned char* in, unsigned char* out,
                      std::size_t blocks) {
  if (blocks == 1) {
    Transform<1, Decrypt>(FreshKeys{SplitKey(key)}, in, out);
    return;
  }
  KeySchedule schedule;
  if (blocks >= kLanes) {
    Transform<kLanes, Decrypt>(FreshKeysKept{SplitKey(key), schedule}, in, out);
    in += 8 * kLanes;
    out += 8 * kLanes;
    blocks -= kLanes;
  } else {
    DesSetKey(key, schedule);
  }
  TransformBlocks<Decrypt>(schedule, in, out, blocks);
  Wipe(schedule);
}

IcResult RunEcb(bool decrypt, const unsigned char* key, const unsigned char* input, int length,
                unsigned char* output) {
  // The length is the low 16 bits of its slot, unsigned: 0 to 65535.
  const unsigned bytes = static_cast<unsigned>(length) & 0xFFFFu;
  if (bytes % 8 != 0) return IC_ERR_PARAM;
  if (bytes == 0) return 0;
  if (decrypt) {
    TransformWithKey<true>(key, input, output, bytes / 8);
  } else {
    TransformWithKey<false>(key, input, output, bytes / 8);
  }
  return 0;
}

}  // namespace

void DesSetKey(const unsigned char* key, KeySchedule& schedule) {
  const KeyHalves halves = SplitKey(key);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) MakeSubkey(halves, i, schedule.a[i], schedule.b[i]);
}

void DesEncryptBlock(const KeySchedule& schedule, const unsigned char* in, unsigned char* out) {
  Transform<1, false>(StoredKeys{schedule}, in, out);
}

void DesDecryptBlock(const KeySchedule& schedule, const unsigned char* in, unsigned char* out) {
  Transform<1, true>(StoredKeys{schedule}, in, out);
}

void DesEncryptBlocks(const KeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      std::size_t blocks) {
  TransformBlocks<false>(schedule, in, out, blocks);
}

void DesDecryptBlocks(const KeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      std::size_t blocks) {
  TransformBlocks<true>(schedule, in, out, blocks);
}

}  // namespace zelmar::des

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Encrypt(const unsigned char* key, const unsigned char* input,
                                              int length, unsigned char* output) {
  return zelmar::Guarded([&] { return zelmar::des::RunEcb(false, key, input, length, output); });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Decrypt(const unsigned char* key, const unsigned char* input,
                                              int length, unsigned char* output) {
  return zelmar::Guarded([&] { return zelmar::des::RunEcb(true, key, input, length, output); });
}
