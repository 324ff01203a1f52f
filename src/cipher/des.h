// DES (FIPS 46) on 8-byte blocks. The exports IC_Encrypt and IC_Decrypt (des.cpp) run it in ECB
// over caller buffers. All state lives in a KeySchedule that belongs to the call, so calls on
// different threads never meet; the lookup tables are constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmar::des {

// The sixteen 48-bit subkeys, arranged the way the round function consumes them: each 32-bit
// word holds two 12-bit S-box pair indices, at bits 16-27 and 0-11.
//   a[i]: subkey bits 1-12 (S1, S2) high, bits 25-36 (S5, S6) low
//   b[i]: subkey bits 13-24 (S3, S4) high, bits 37-48 (S7, S8) low
struct KeySchedule {
  std::uint32_t a[16];
  std::uint32_t b[16];
};

// Builds the subkeys of an 8-byte key. The parity bits (the low bit of each byte) are ignored.
void DesSetKey(const unsigned char* key, KeySchedule& schedule);

// One block; out may equal in.
void DesEncryptBlock(const KeySchedule& schedule, const unsigned char* in, unsigned char* out);
void DesDecryptBlock(const KeySchedule& schedule, const unsigned char* in, unsigned char* out);

// ECB over whole blocks, several independent blocks in flight at a time. out may equal in
// (every group of blocks is read whole before its results are stored).
void DesEncryptBlocks(const KeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      std::size_t blocks);
void DesDecryptBlocks(const KeySchedule& schedule, const unsigned char* in, unsigned char* out,
                      std::size_t blocks);

}  // namespace zelmar::des
