// DES in ECB mode, for IC_Encrypt and IC_Decrypt: each call builds its own key schedule and
// wipes it after, so calls on different threads never meet.
#pragma once

#include <cstdint>

#include "src/results.h"

namespace zelmar::cipher {

enum class Direction { kEncrypt, kDecrypt };

// `bytes` (a multiple of 8, else kErrParam) from `input` to `output`, which may be the same
// place, with the 8-byte `key`. Nothing to do for 0 bytes; a null key, input or output
// otherwise gives kErrParam.
Result TransformEcb(Direction direction, const std::uint8_t* key, const std::uint8_t* input,
                    unsigned bytes, std::uint8_t* output);

}  // namespace zelmar::cipher
