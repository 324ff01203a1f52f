// The card types the software reader knows, by the number that 'T' (IC_InitType) selects.
#pragma once

#include <cstdint>

namespace zelmar::reader {

enum class CardType : std::uint8_t {
  kSle4442 = 0x01,
  kSle4428 = 0x02,
  k102 = 0x03,
  k1604 = 0x04,
  k4406 = 0x05,
  kEeprom8 = 0x06,   // EEPROM with 8-byte pages
  kEeprom32 = 0x07,  // EEPROM with 32-byte pages
  kFlash264 = 0x08,  // flash with 264-byte pages, page select 'Q'
};

}  // namespace zelmar::reader
