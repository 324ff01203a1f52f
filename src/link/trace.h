// The line trace: every byte each way with a millisecond timestamp and what it means in the
// exchange, one line per byte or frame, when ZELMAR_TRACE names a file (or "stderr"). Codes
// and keys show as ** unless ZELMAR_TRACE_CODES=1: the fields and data of every exchange
// whose frame says it is secret.
#pragma once

#include <memory>

#include "src/serial/port.h"

namespace zelmar::link {

// Whether a card address holds a code on the card type IC_InitType set (its number): told by
// the card layer, which knows where each card keeps its codes.
using CodePlace = bool (*)(int cardType, int address);

// `port` itself when no trace is asked for (one look at the environment), else `port`
// wrapped in one. With `codePlace`, the bytes that memory commands carry to or from a code's
// addresses are masked too, for the card type last set on the port.
std::unique_ptr<serial::Port> WithTrace(std::unique_ptr<serial::Port> port,
                                        CodePlace codePlace = nullptr);

}  // namespace zelmar::link
