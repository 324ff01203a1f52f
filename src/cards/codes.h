// The code calls of every card family with codes: presenting a code, changing it, reading the
// attempts its error counter has left, blowing the card's fuse. Each takes the code's facts
// from card_facts.h; a null code (a selector or zone the card lacks) is refused unsent.
#pragma once

#include <cstdint>
#include <span>

#include "src/cards/card_facts.h"
#include "src/results.h"
#include "src/serial/ports.h"

namespace zelmar::cards {

// The code bytes as given: empty when there were none (a null pointer). A code shorter than
// its facts' length is refused.
using CodeBytes = std::span<const std::uint8_t>;

// Presents the code in one exchange; the reader runs the card's own protocol. 0, or the
// reader's refusal as a negative result.
Result PresentCode(serial::Port& port, const CodeFacts* code, CodeBytes bytes);
// The same with the code as hex text, upper-cased in place.
Result PresentCodeHex(serial::Port& port, const CodeFacts* code, char* text);

// Writes a new code the card family's way (ChangeBy).
Result ChangeCode(serial::Port& port, const CodeFacts* code, CodeBytes bytes);
// The same from hex text. For a code that is wiped first, the text is converted only after
// the wipe held: a failed wipe leaves it as it was.
Result ChangeCodeHex(serial::Port& port, const CodeFacts* code, char* text);

// The 1604's hex forms: the text is converted before the selector is looked at, so a
// selector the card lacks still leaves the caller's four characters upper-cased.
Result PresentCodeHex1604(serial::Port& port, int selector, char* text);
Result ChangeCodeHex1604(serial::Port& port, int selector, char* text);

// Whether `address` holds a code (its bytes in card memory) on the card of type `cardType`
// (the number IC_InitType takes): what a line trace masks.
bool IsCodePlace(int cardType, int address);

// The attempts the code's error counter has left (its set attempt bits); kErrParam for a
// code without a counter.
Result ReadAttempts(serial::Port& port, const CodeFacts* code);

// Blows the card's fuse: the command goes out, its response is not awaited.
Result BlowFuse(serial::Port& port, const CardFacts& card);

// The 102's erase: even start, even length, 1 to 178 bytes, else refused unsent.
Result Erase102(serial::Port& port, int address, int count);

}  // namespace zelmar::cards
