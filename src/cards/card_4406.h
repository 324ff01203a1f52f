// The 4406 counter card's calls: its value, deducting from it, its counter byte, its fuse.
// Its password is presented with PresentCode (codes.h).
#pragma once

#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::cards::counter4406 {

// The value read from the card's five counter bytes, given as its 16-bit pattern: values
// from 32768 up come out negative, never in -255..-1.
Result ReadValue(serial::Port& port);

// Deducts `amount` (0 up, full width) from the card: reads the counter, and writes the new
// pattern only when it is one the card accepts and worth exactly the balance less the amount.
Result DeductFromCard(serial::Port& port, int amount);

// The set bits of the card's counter byte.
Result ReadCountByte(serial::Port& port);

// Clears the fuse bit and leaves `figure` (0 to 65535, read as ReadValue gives values) on
// the card; a figure the card cannot reach once the bit is cleared is refused first.
Result BlowFuse(serial::Port& port, int figure);

}  // namespace zelmar::cards::counter4406
