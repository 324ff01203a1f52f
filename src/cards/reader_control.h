// The card-control command: powering the card down, pushing it out, choosing its type.
#pragma once

#include <cstdint>

#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::cards {

Result PowerDown(serial::Port& port);
Result PushOut(serial::Port& port);
// The type number as one byte (IC_CARD_*; other numbers go to the reader as they are).
Result SelectCardType(serial::Port& port, std::uint8_t type);

}  // namespace zelmar::cards
