// EEPROM (plain, page-aligned and value writes) and flash with 264-byte pages.
#include "soak/driver.h"

namespace zelmar::soak {

void Soak::EepromCall() {
  reader::Card& card = *reader_.GetCard();
  const std::size_t size = card.memory.size();
  const std::size_t count = 1 + Below(std::min<std::size_t>(size, Chance(0.2) ? 700 : 64));
  const std::size_t address = Below(size - count + 1);
  const int a = static_cast<int>(address);
  switch (Below(7)) {
    case 0:
    case 1: ReadCall(address, count); break;
    case 2:
    case 3: WriteCall(address, count, true); break;
    case 4: {  // writes that respect the card's pages
      const bool small = reader_.CardAs<reader::EepromCard>().PageSize() == 8;
      std::vector<std::uint8_t> data = RandomBytes(count);
      const char* name = small ? "IC_Write24" : "IC_Write64";
      const IcResult r = Checked(name, true, count, false, [&] {
        return small ? IC_Write24(handle_, a, static_cast<int>(count), data.data())
                     : IC_Write64(handle_, a, static_cast<int>(count), data.data());
      });
      if (r == 0 && !std::equal(data.begin(), data.end(), card.memory.begin() + a)) {
        FalseSuccess(std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(count) +
                     ") reported done; the card holds other bytes");
      }
      break;
    }
    default: {  // 32-bit values, written and read back
      const std::size_t at = Below(size - 3);
      const int ai = static_cast<int>(at);
      const auto bits = static_cast<std::uint32_t>(rng_());
      const bool asFloat = Chance(0.5);
      const IcResult w = Checked(asFloat ? "IC_Write_Float" : "IC_Write_Int", true, 4, false, [&] {
        return asFloat ? IC_Write_Float(handle_, ai, std::bit_cast<float>(bits))
                       : IC_Write_Int(handle_, ai, static_cast<int>(bits));
      });
      std::uint32_t stored = 0;
      std::memcpy(&stored, card.memory.data() + at, 4);
      if (w == 0 && stored != bits)
        FalseSuccess("a 32-bit value write reported done; the card holds another");
      std::uint32_t read = 0;
      const IcResult r = Checked(asFloat ? "IC_Read_Float" : "IC_Read_Int", false, 0, false, [&] {
        return asFloat ? IC_Read_Float(handle_, ai, reinterpret_cast<float*>(&read))
                       : IC_Read_Int(handle_, ai, reinterpret_cast<int*>(&read));
      });
      std::memcpy(&stored, card.memory.data() + at, 4);
      if (r == 0 && read != stored) {
        FalseSuccess("a 32-bit value read returned what the card does not hold",
                     reinterpret_cast<const std::uint8_t*>(&read), 4);
      }
      break;
    }
  }
}

void Soak::FlashCall() {
  reader::Card& card = *reader_.GetCard();
  const std::size_t size = card.memory.size();
  const std::size_t count = 1 + Below(Chance(0.2) ? 600 : 64);
  const std::size_t at = Below(size - count + 1);
  const int page = static_cast<int>(at / reader::FlashCard::kPageSize);
  const int offset = static_cast<int>(at % reader::FlashCard::kPageSize);
  const int n = static_cast<int>(count);
  const std::size_t kind = Below(4);
  if (kind == 0) {
    const bool hex = Chance(0.5);
    std::vector<std::uint8_t> buffer(count);
    std::vector<char> text(2 * count);
    const IcResult r = Checked(hex ? "IC_DirectRead_Hex" : "IC_DirectRead", false, 0, false, [&] {
      return hex ? IC_DirectRead_Hex(handle_, page, offset, n, text.data())
                 : IC_DirectRead(handle_, page, offset, n, buffer.data());
    });
    const bool same =
        hex ? std::string(text.begin(), text.end()) == HexAll(card.memory.data() + at, count)
            : std::equal(buffer.begin(), buffer.end(),
                         card.memory.begin() + static_cast<std::ptrdiff_t>(at));
    const std::vector<std::uint8_t> got = hex ? FromHex(text) : buffer;
    if (r == 0 && !same)
      FalseSuccess("a paged read returned bytes the card does not hold", got.data(), got.size());
    return;
  }
  std::vector<std::uint8_t> data = RandomBytes(count);
  std::string text = MixedCaseHex(data.data(), count);
  const bool direct = kind == 1 || kind == 3;
  const bool hex = kind >= 2 && count <= 2048;
  const char* name = direct ? (hex ? "IC_DirectWrite_Hex" : "IC_DirectWrite")
                            : (hex ? "IC_WriteByBuffer_Hex" : "IC_WriteByBuffer");
  const IcResult r = Checked(name, true, count, false, [&] {
    if (direct)
      return hex ? IC_DirectWrite_Hex(handle_, page, offset, n, text.data())
                 : IC_DirectWrite(handle_, page, offset, n, data.data());
    return hex ? IC_WriteByBuffer_Hex(handle_, page, offset, n, text.data())
               : IC_WriteByBuffer(handle_, page, offset, n, data.data());
  });
  if (r == 0 && !std::equal(data.begin(), data.end(),
                            card.memory.begin() + static_cast<std::ptrdiff_t>(at))) {
    FalseSuccess(std::string(name) + " reported done; the card holds other bytes");
  }
}

}  // namespace zelmar::soak
