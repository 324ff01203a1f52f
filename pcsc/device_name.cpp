/*
 * Turns the DEVICENAME string into a DeviceConfig by peeling KEY=VALUE options off its right end
 * until only the port is left. The port and the size are checked after that loop, because the
 * meaning of a size depends on a type that may stand on either side of it. Each refusal returns
 * nothing and puts its reason in `why`. MemoryBytes later turns the stored size, or the type's
 * default, into bytes.
 */
#include "pcsc/device_name.h"

#include <charconv>

namespace zelmar::pcsc {
namespace {

// What pcscd's configuration reader takes in an unquoted name.
bool AllowedCharacter(char c) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || c == '=' || c == '\\' || c == '/' || c == '-' || c == '.' || c == '_' ||
         c == '@' || c == ':';
}

bool ParseNumber(std::string_view text, std::size_t& value) {
  // Seven digits at most, so 9999999 is the largest value and the conversion cannot overflow.
  if (text.empty() || text.size() > 7) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early and is refused, though `value` then already
  // holds 12.
  return error == std::errc{} && end == text.data() + text.size();
}

bool ValidPort(std::string_view port, std::string& why) {
  constexpr std::string_view kTcp = "tcp://";
  if (port.substr(0, kTcp.size()) == kTcp) {
    const std::string_view rest = port.substr(kTcp.size());
    // The last colon splits host from port, so a host with colons of its own still parses; colon
    // == 0 means the host is empty.
    const std::size_t colon = rest.rfind(':');
    std::size_t number = 0;
    if (colon == std::string_view::npos || colon == 0 ||
        !ParseNumber(rest.substr(colon + 1), number) || number < 1 || number > 65535) {
      why = "a network reader is tcp://HOST:PORT with a port from 1 to 65535";
      return false;
    }
    return true;
  }
  if (port.empty() || port.front() != '/') {
    why = "the port must be a device path (/dev/...) or tcp://HOST:PORT";
    return false;
  }
  // A name such as /dev/ttyS0:9600 ends up here whole, because the option loop stops at a piece
  // without '='.
  if (port.find(':') != std::string_view::npos) {
    why = "a device path holds no colon; options are KEY=VALUE after a colon";
    return false;
  }
  return true;
}

bool ValidSize(const DeviceConfig& config, std::string& why) {
  if (config.size == 0) return true;
  const auto type = config.type;
  // An empty `type` equals none of these values, so a size without a type falls through to the
  // last message.
  if (type == CardType::kEeprom8 || type == CardType::kEeprom32) {
    const std::size_t page = type == CardType::kEeprom8 ? 8 : 32;
    // With a page of 32, size=96 passes and size=100 is refused (remainder 4).
    if (config.size % page == 0 && config.size <= 65536) return true;
    why = "size= of an EEPROM is a multiple of its page (" + std::to_string(page) + ") up to 65536";
    return false;
  }
  if (type == CardType::kFlash264) {
    if (config.size <= 65536) return true;
    why = "size= of a flash card counts pages of 264 bytes, 1 to 65536";
    return false;
  }
  why = "size= is for eeprom8, eeprom32 and flash264 cards, after their type=";
  return false;
}

}  // namespace

std::optional<DeviceConfig> ParseDeviceName(std::string_view name, std::string& why) {
  for (const char c : name) {
    if (!AllowedCharacter(c)) {
      why = "characters other than letters, digits and = \\ / - . _ @ : cannot be used";
      return std::nullopt;
    }
  }
  DeviceConfig config;
  bool seenType = false, seenAtr = false, seenSize = false;
  std::string_view rest = name;
  for (;;) {
    // For /dev/ttyS0:type=eeprom8:size=1024 the first pass takes size=1024, the second
    // type=eeprom8, and the third finds no colon and leaves /dev/ttyS0.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) break;
    const std::string_view option = rest.substr(colon + 1);
    const std::size_t equals = option.find('=');
    if (equals == std::string_view::npos) break;  // part of the port (tcp://host:port)
    const std::string_view key = option.substr(0, equals);
    const std::string_view value = option.substr(equals + 1);
    const auto twice = [&](bool& seen) {
      if (seen) why = "option " + std::string(key) + "= is given twice";
      const bool again = seen;
      seen = true;
      return again;
    };
    if (key == "type") {
      if (twice(seenType)) return std::nullopt;
      config.type = CardTypeFromName(value);
      if (!config.type) {
        why = "unknown card type '" + std::string(value) +
              "' (sle4442, sle4428, 102, 1604, 4406, eeprom8, eeprom32, flash264)";
        return std::nullopt;
      }
    } else if (key == "atr") {
      if (twice(seenAtr)) return std::nullopt;
      if (value == "card") {
        config.atr = AtrForm::kCard;
      } else if (value == "storage") {
        config.atr = AtrForm::kStorage;
      } else {
        why = "atr= takes card or storage";
        return std::nullopt;
      }
    } else if (key == "size") {
      if (twice(seenSize)) return std::nullopt;
      // Zero is refused here because a stored 0 means that no size was given.
      if (!ParseNumber(value, config.size) || config.size == 0) {
        why = "size= takes a whole number above 0";
        return std::nullopt;
      }
    } else {
      why = "unknown option '" + std::string(key) + "=' (type=, atr=, size=)";
      return std::nullopt;
    }
    rest = rest.substr(0, colon);
  }
  if (!ValidPort(rest, why) || !ValidSize(config, why)) return std::nullopt;
  // `rest` only views the caller's text, so the configuration takes its own copy.
  config.port = std::string(rest);
  return config;
}

std::size_t MemoryBytes(const DeviceConfig& config) {
  if (!config.type) return 0;
  // For flash both the given size and the default count pages, hence the multiplication below: 512
  // pages of 264 bytes make 135168.
  const std::size_t size = config.size != 0 ? config.size : FactsOf(*config.type)->defaultSize;
  return *config.type == CardType::kFlash264 ? size * kFlashPageSize : size;
}

}  // namespace zelmar::pcsc
