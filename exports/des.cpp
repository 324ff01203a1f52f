// DES in ECB mode.
#include "src/cipher/des.h"
#include "exports/boundary.h"

using namespace zelmar;
using cipher::Direction;

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Encrypt(const unsigned char* key, const unsigned char* input,
                                              int length, unsigned char* output) {
  return Guarded([&] {
    return cipher::TransformEcb(Direction::kEncrypt, key, input, Unsigned16(length), output);
  });
}

ZELMAR_EXPORT IcResult ZELMAR_CALL IC_Decrypt(const unsigned char* key, const unsigned char* input,
                                              int length, unsigned char* output) {
  return Guarded([&] {
    return cipher::TransformEcb(Direction::kDecrypt, key, input, Unsigned16(length), output);
  });
}
