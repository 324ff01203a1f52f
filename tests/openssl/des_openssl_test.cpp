// The library's DES against OpenSSL's on random keys, lengths, length slots and buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// Only OpenSSL's classic DES calls are deprecated in 3.0; they are the reference here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "zelmar32.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Reference(const unsigned char* key, const Bytes& input, std::size_t length, bool decrypt) {
  DES_cblock cblock;
  std::memcpy(cblock, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&cblock, &schedule);
  Bytes out(length);
  for (std::size_t at = 0; at < length; at += 8) {
    DES_cblock in, result;
    std::memcpy(in, &input[at], 8);
    DES_ecb_encrypt(&in, &result, &schedule, decrypt ? DES_DECRYPT : DES_ENCRYPT);
    std::memcpy(&out[at], result, 8);
  }
  return out;
}

TEST(DesAgainstOpenSsl, RandomKeysLengthsAndBuffers) {
  // A fixed seed for CI; ZELMAR_DES_SEED picks another one.
  const char* seedText = std::getenv("ZELMAR_DES_SEED");
  const unsigned seed =
      seedText != nullptr ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 0)) : 20261222u;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 3000; ++trial) {
    unsigned char key[8];
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    // Mostly short buffers, now and then up to the largest length.
    const std::size_t blocks = trial % 50 == 0 ? rng() % 8192 : rng() % 40;
    const std::size_t length = 8 * blocks;
    Bytes input(length);
    for (auto& b : input) b = static_cast<unsigned char>(rng());
    // Bits above the low 16 of the length slot do not count.
    const int slot = static_cast<int>((rng() & 0xFFFF0000u) | static_cast<unsigned>(length));
    const bool decrypt = trial % 2 == 1;
    const bool inPlace = trial % 3 == 0;

    Bytes out = inPlace ? input : Bytes(length);
    const unsigned char* in = inPlace ? out.data() : input.data();
    const IcResult result =
        decrypt ? IC_Decrypt(key, in, slot, out.data()) : IC_Encrypt(key, in, slot, out.data());
    ASSERT_EQ(result, 0) << "trial " << trial;
    ASSERT_EQ(out, Reference(key, input, length, decrypt))
        << "trial " << trial << ", " << length << " bytes, " << (decrypt ? "decrypt" : "encrypt")
        << (inPlace ? " in place" : "");
  }
}

}  // namespace
