// The DEVICENAME of a reader in pcscd's configuration: the port as the library opens it, then
// options, each after a colon: `type=NAME`, `atr=card|storage`, `size=N`. Options are taken
// from the right, so a tcp://host:port keeps its own colon.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pcsc/card_types.h"

namespace zelmar::pcsc {

// The answer to reset a card type gets: the card's own (where it has one) wrapped for ISO
// 7816-3, or the storage-card form.
enum class AtrForm : std::uint8_t { kCard, kStorage };

struct DeviceConfig {
  std::string port;
  std::optional<CardType> type;
  AtrForm atr = AtrForm::kCard;
  std::size_t size = 0;  // 0: the type's own; EEPROM bytes or flash pages
};

// The configuration a name gives, or nothing with `why` saying what is wrong.
std::optional<DeviceConfig> ParseDeviceName(std::string_view name, std::string& why);

// The memory a configuration names: bytes (flash: pages of 264 bytes times 264).
std::size_t MemoryBytes(const DeviceConfig& config);

}  // namespace zelmar::pcsc
