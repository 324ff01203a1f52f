// IC_Encrypt and IC_Decrypt: published known answers, the length rules, buffers, keys, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zelmar32.h"

namespace zelmar::embedded {
// The bytes come with a separate size because the array's bound is unknown here, so sizeof cannot
// give it.
extern const unsigned char kDesKnownAnswersCsv[];
extern const std::size_t kDesKnownAnswersCsv_size;
}  // namespace zelmar::embedded

namespace zelmar {
namespace {

using Bytes = std::vector<unsigned char>;
using Block = std::array<unsigned char, 8>;

Block BlockFromHex(std::string_view hex) {
  Block block{};
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] =
        static_cast<unsigned char>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return block;
}

struct KnownAnswer {
  // Names the table and row in failure messages, since one loop runs through all of them.
  std::string where;  // table and row
  Block key, plain, cipher;
};

// NIST SP 800-20 Appendix A, as tests/data/des-known-answers.csv holds it (compiled in).
std::vector<KnownAnswer> LoadKnownAnswers() {
  // Built from pointer and length, so the parse does not depend on a terminating zero after the
  // embedded bytes.
  const std::string text(reinterpret_cast<const char*>(embedded::kDesKnownAnswersCsv),
                         embedded::kDesKnownAnswersCsv_size);
  std::istringstream lines(text);
  std::vector<KnownAnswer> rows;
  std::string line;
  while (std::getline(lines, line)) {
    // Besides blank lines and # comments, this drops the column header: rfind with position 0 can
    // match only at the start of the line.
    if (line.empty() || line[0] == '#' || line.rfind("table,", 0) == 0) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    // The row must split into exactly table, row, key, plain and cipher. A bad one is reported and
    // left out instead of being indexed below. The failure is not fatal and shows up in whichever
    // test loads the table first.
    if (fields.size() != 5) {
      ADD_FAILURE() << "bad row: " << line;
      continue;
    }
    rows.push_back({fields[0] + " row " + fields[1], BlockFromHex(fields[2]),
                    BlockFromHex(fields[3]), BlockFromHex(fields[4])});
  }
  return rows;
}

const std::vector<KnownAnswer>& KnownAnswers() {
  // Parsed once, on the first call, and kept until the program ends, so tests can hold references
  // to rows. Initialisation of a local static is also thread-safe.
  static const std::vector<KnownAnswer> rows = LoadKnownAnswers();
  return rows;
}

// Takes the low 8 bits of each draw. The callers seed the generator with fixed numbers, so a
// failure repeats with the same bytes on the next run.
Bytes RandomBytes(std::size_t n, std::mt19937& rng) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// One block alone.
Block EncryptBlock(const Block& key, const unsigned char* in) {
  Block out{};
  // EXPECT rather than ASSERT, because the fatal form needs a function that returns void. If the
  // call fails, the caller gets whatever is in the block, zeros if nothing was written.
  EXPECT_EQ(IC_Encrypt(key.data(), in, 8, out.data()), 0);
  return out;
}

TEST(Des, KnownAnswersOfSp800_20) {
  const auto& rows = KnownAnswers();
  // Fatal, so that an empty or shortened table cannot let the loop below pass without checking
  // anything.
  ASSERT_EQ(rows.size(), 156u);
  for (const KnownAnswer& row : rows) {
    Block out{};
    ASSERT_EQ(IC_Encrypt(row.key.data(), row.plain.data(), 8, out.data()), 0);
    EXPECT_EQ(out, row.cipher) << row.where << " encrypt";
    ASSERT_EQ(IC_Decrypt(row.key.data(), row.cipher.data(), 8, out.data()), 0);
    EXPECT_EQ(out, row.plain) << row.where << " decrypt";
  }
}

TEST(Des, WorkedExampleOfFips46) {
  const Block key = BlockFromHex("133457799BBCDFF1");
  const Block plain = BlockFromHex("0123456789ABCDEF");
  const Block cipher = BlockFromHex("85E813540F0AB405");
  Block out{};
  ASSERT_EQ(IC_Encrypt(key.data(), plain.data(), 8, out.data()), 0);
  EXPECT_EQ(out, cipher);
  ASSERT_EQ(IC_Decrypt(key.data(), cipher.data(), 8, out.data()), 0);
  EXPECT_EQ(out, plain);
}

TEST(Des, LengthIsTheLow16BitsOfItsSlotUnsigned) {
  // slot, bytes transformed (-1: refused). The output buffer is guarded beyond 65528 bytes.
  const struct {
    int slot;
    int bytes;
  } cases[] = {{12, -1},       {1, -1},     {7, -1},      {65535, -1}, {0x7FFF0004, -1},
               {-4, -1},       {0, 0},      {0x10000, 0}, {8, 8},      {0x10000 + 8, 8},
               {65528, 65528}, {-8, 65528}, {24, 24}};
  std::mt19937 rng(11);
  const Block key = BlockFromHex("0123456789ABCDEF");
  const Bytes input = RandomBytes(65528, rng);
  Bytes expected(65528);
  for (std::size_t at = 0; at < input.size(); at += 8) {
    const Block b = EncryptBlock(key, &input[at]);
    std::copy(b.begin(), b.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (const auto& c : cases) {
    Bytes out(65528 + 64, 0xA5);
    const IcResult result = IC_Encrypt(key.data(), input.data(), c.slot, out.data());
    EXPECT_EQ(result, c.bytes < 0 ? IC_ERR_PARAM : 0) << c.slot;
    const std::size_t done = c.bytes < 0 ? 0 : static_cast<std::size_t>(c.bytes);
    const auto doneEnd = out.begin() + static_cast<std::ptrdiff_t>(done);
    EXPECT_TRUE(std::equal(out.begin(), doneEnd, expected.begin())) << c.slot;
    EXPECT_TRUE(std::all_of(doneEnd, out.end(), [](unsigned char b) { return b == 0xA5; }))
        << c.slot << ": bytes written past " << done;
    Bytes back(65528 + 64, 0x5A);
    EXPECT_EQ(IC_Decrypt(key.data(), out.data(), c.slot, back.data()), result) << c.slot;
    const auto backEnd = back.begin() + static_cast<std::ptrdiff_t>(done);
    EXPECT_TRUE(std::equal(back.begin(), backEnd, input.begin())) << c.slot;
    EXPECT_TRUE(std::all_of(backEnd, back.end(), [](unsigned char b) { return b == 0x5A; }))
        << c.slot;
  }
}

// A missing key, input or output is refused before anything is written; with length 0 there
// is nothing to read or write, so that stays a success.
TEST(Des, NullPointersAreRefused) {
  const Block key = BlockFromHex("0123456789ABCDEF");
  const Block input = BlockFromHex("4E6F772069732074");
  for (const bool decrypt : {false, true}) {
    const auto run = decrypt ? IC_Decrypt : IC_Encrypt;
    const struct {
      bool key, input, output;
    } missing[] = {
        {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
    for (const auto& m : missing) {
      Block out{};
      out.fill(0xA5);
      const IcResult r = run(m.key ? nullptr : key.data(), m.input ? nullptr : input.data(), 8,
                             m.output ? nullptr : out.data());
      EXPECT_EQ(r, IC_ERR_PARAM) << decrypt << m.key << m.input << m.output;
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xA5; }));
      EXPECT_EQ(run(m.key ? nullptr : key.data(), m.input ? nullptr : input.data(), 0,
                    m.output ? nullptr : out.data()),
                0);
    }
  }
}

// Blocks go several at a time, one alone, and a call's first blocks take their subkeys as
// they are made: every block of a buffer must come out as it does alone, in both directions
// and wherever it stands, so equal blocks give equal blocks.
TEST(Des, EveryBlockAsItWouldAlone) {
  std::mt19937 rng(5);
  const Block key = BlockFromHex("FEDCBA9876543210");
  for (const bool decrypt : {false, true}) {
    const auto run = decrypt ? IC_Decrypt : IC_Encrypt;
    // Every length from 1 to 13 is tried, so for groups of up to 7 blocks a full group is seen
    // with each possible remainder after it, such as 4 + 3 or 7 + 6.
    for (std::size_t blocks = 1; blocks <= 13; ++blocks) {
      Bytes input = RandomBytes(8 * blocks, rng);
      std::copy(input.begin(), input.begin() + 8, input.end() - 8);  // first and last equal
      Bytes out(input.size());
      ASSERT_EQ(run(key.data(), input.data(), static_cast<int>(input.size()), out.data()), 0);
      for (std::size_t i = 0; i < blocks; ++i) {
        Block alone{};
        // The reference for each block is a separate 8-byte call with the same key and direction.
        ASSERT_EQ(run(key.data(), &input[8 * i], 8, alone.data()), 0);
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), &out[8 * i]))
            << (decrypt ? "decrypt" : "encrypt") << ": block " << i << " of " << blocks;
      }
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.end() - 8)) << blocks;
    }
  }
}

TEST(Des, InPlaceRoundTrip) {
  std::mt19937 rng(7);
  const Block key = BlockFromHex("133457799BBCDFF1");
  for (const std::size_t length : {8u, 24u, 40u, 1032u}) {
    const Bytes original = RandomBytes(length, rng);
    Bytes expected(length);
    ASSERT_EQ(IC_Encrypt(key.data(), original.data(), static_cast<int>(length), expected.data()),
              0);
    Bytes buffer = original;
    ASSERT_EQ(IC_Encrypt(key.data(), buffer.data(), static_cast<int>(length), buffer.data()), 0);
    EXPECT_EQ(buffer, expected) << length;
    ASSERT_EQ(IC_Decrypt(key.data(), buffer.data(), static_cast<int>(length), buffer.data()), 0);
    EXPECT_EQ(buffer, original) << length;
  }
}

TEST(Des, ParityBitsOfTheKeyAreIgnored) {
  std::mt19937 rng(3);
  const Bytes input = RandomBytes(40, rng);
  const Block key = BlockFromHex("133457799BBCDFF1");
  Bytes reference(40);
  ASSERT_EQ(IC_Encrypt(key.data(), input.data(), 40, reference.data()), 0);
  for (const unsigned parityMask : {0x01u, 0x80u, 0xFFu, 0x5Au}) {
    Block other = key;
    // Bit i of the mask flips the lowest bit of key byte i, the parity bit in DES. 0x5A, for
    // example, changes bytes 1, 3, 4 and 6, and 0xFF changes all eight.
    for (int i = 0; i < 8; ++i) other[i] ^= static_cast<unsigned char>((parityMask >> i) & 1);
    Bytes out(40);
    ASSERT_EQ(IC_Encrypt(other.data(), input.data(), 40, out.data()), 0);
    EXPECT_EQ(out, reference) << "parity mask " << parityMask;
    // Decrypts what the unaltered key produced, so the two keys must be interchangeable across
    // directions too.
    ASSERT_EQ(IC_Decrypt(other.data(), reference.data(), 40, out.data()), 0);
    EXPECT_EQ(out, input) << "parity mask " << parityMask;
  }
  // Any other bit of the key counts.
  for (int bit = 1; bit < 8; ++bit) {
    Block other = key;
    other[3] ^= static_cast<unsigned char>(1u << bit);
    Bytes out(40);
    ASSERT_EQ(IC_Encrypt(other.data(), input.data(), 40, out.data()), 0);
    EXPECT_NE(out, reference) << "key bit " << bit << " of byte 3";
  }
}

TEST(Des, EachCallUsesOnlyItsOwnKey) {
  // Alternate between known answers with different keys, in both directions, in both orders.
  const auto& rows = KnownAnswers();
  // With fewer than two rows the loop would not run at all and the test would pass unchecked.
  ASSERT_GE(rows.size(), 2u);
  for (std::size_t i = 0; i + 1 < rows.size(); i += 7) {
    // One row from the front, its mirror from the back, then the front row's neighbour. With 156
    // rows the first pass uses 0, 155 and 1, the last 154, 1 and 155. Subkeys left over from the
    // previous call would give a wrong answer for the next row. The loop condition keeps i + 1 in
    // range.
    for (const KnownAnswer* row : {&rows[i], &rows[rows.size() - 1 - i], &rows[i + 1]}) {
      Block out{};
      ASSERT_EQ(IC_Encrypt(row->key.data(), row->plain.data(), 8, out.data()), 0);
      EXPECT_EQ(out, row->cipher) << row->where;
      ASSERT_EQ(IC_Decrypt(row->key.data(), row->cipher.data(), 8, out.data()), 0);
      EXPECT_EQ(out, row->plain) << row->where;
    }
  }
}

TEST(Des, ThreadsWithDifferentKeysAtOnce) {
  const auto& rows = KnownAnswers();
  constexpr std::size_t kThreads = 8;
  constexpr int kRounds = 400;
  // Each thread counts only in its own element, and the main thread reads them after the joins, so
  // no lock is needed and the EXPECT calls stay on the main thread.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // running; everything else outlives the joins.
    threads.emplace_back([&, t] {
      // With 156 rows the steps of 19 pick rows 0, 19, 38 up to 133, a different one for each of
      // the eight threads.
      const KnownAnswer& row = rows[(t * 19) % rows.size()];
      // The same block many times over, so every block of a result must be the known answer.
      Bytes plain;
      for (int i = 0; i < 37; ++i) plain.insert(plain.end(), row.plain.begin(), row.plain.end());
      Bytes out(plain.size());
      const int length = static_cast<int>(plain.size());
      for (int r = 0; r < kRounds; ++r) {
        // Even rounds fill out with ciphertext and odd rounds decrypt it in place, so each odd
        // round relies on the round before it. The result codes are not looked at; a failed call
        // shows through the bytes.
        const bool decrypt = r % 2 == 1;
        if (decrypt) {
          IC_Decrypt(row.key.data(), out.data(), length, out.data());
        } else {
          IC_Encrypt(row.key.data(), plain.data(), length, out.data());
        }
        const Block& want = decrypt ? row.plain : row.cipher;
        for (std::size_t at = 0; at < out.size(); at += 8) {
          if (!std::equal(want.begin(), want.end(), &out[at])) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zelmar
