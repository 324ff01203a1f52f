// What every fuzz target shares: the test kit's fuzzed far end, input and guarded buffer, and
// the one way a target reports a broken oracle.
#pragma once

#include <string>

#include "sim/fuzzed_reader.h"
#include "sim/guarded_buffer.h"

namespace zelmar::fuzz {

using sim::FuzzedReader;
using sim::FuzzInput;
using sim::GuardedBuffer;
using sim::kEscape;
using sim::kMaxWriteUs;
using sim::SentIntactFrame;

// Stops the run with a message: the fuzzer records the input, the runner fails the test.
[[noreturn]] void Fail(const std::string& what);

}  // namespace zelmar::fuzz
