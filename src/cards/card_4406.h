// The 4406 counter card's access shared by its exports.
#pragma once

#include "card_link.h"
#include "deduct_4406.h"

namespace zelmar::cards::counter4406 {

// The five counter bytes as the reader really sent them: 0, a negative code, or
// IC_ERR_LENGTH for a reply of any other length.
Result ReadCounter(serial::Handle handle, Stages& stages);

}  // namespace zelmar::cards::counter4406
