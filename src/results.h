// The library's results in C++ terms: the public codes of zelmar32.h, typed as every layer
// returns them. A negative result is one of these or a reader's status byte negated.
#pragma once

#include <cstdint>

#include "zelmar32.h"

namespace zelmar {

using Result = std::int16_t;  // IcResult
static_assert(sizeof(Result) == sizeof(IcResult));

inline constexpr Result kFail = IC_ERR_FAIL;
inline constexpr Result kErrRead = IC_ERR_READ;
inline constexpr Result kErrWrite = IC_ERR_WRITE;
inline constexpr Result kErrLength = IC_ERR_LENGTH;
inline constexpr Result kErrTimeout = IC_ERR_TIMEOUT;
inline constexpr Result kErrParam = IC_ERR_PARAM;

}  // namespace zelmar
