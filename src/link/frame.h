// Command frames as the reader takes them: L, the opcode, the fields, where L counts all
// three. Every caller builds its frames here; the link adds the checksum on the line.
#pragma once

#include <cstdint>
#include <cstring>

#include "src/clear_secret.h"
#include "src/link/commands.h"
#include "src/link/link.h"

namespace zelmar::link {

class CommandFrame {
 public:
  explicit CommandFrame(std::uint8_t opcode) {
    bytes_[0] = 2;
    bytes_[1] = opcode;
  }
  // Its fields may be a code or a key: cleared when the frame goes.
  ~CommandFrame() { ClearSecret(bytes_, bytes_[0]); }
  CommandFrame(const CommandFrame&) = default;
  CommandFrame& operator=(const CommandFrame&) = default;
  // A 16-bit address field, low byte first: the low 16 bits of `address`, so a start address
  // plus an offset wraps as the two bytes do.
  CommandFrame& Address(int address) {
    const auto value = static_cast<std::uint16_t>(static_cast<unsigned>(address) & 0xFFFFu);
    Byte(static_cast<std::uint8_t>(value & 0xFFu));
    return Byte(static_cast<std::uint8_t>(value >> 8));
  }
  CommandFrame& Byte(std::uint8_t value) { return Bytes(&value, 1); }
  // The frame carries a code or a key (or its responses do): the trace masks it.
  CommandFrame& Secret() {
    secrecy_ = Secrecy::kSecret;
    return *this;
  }
  // Its responses carry a code behind their first data byte (an error counter read).
  CommandFrame& SecretPastFirstByte() {
    secrecy_ = Secrecy::kSecretPastFirstByte;
    return *this;
  }
  Secrecy secrecy() const { return secrecy_; }
  // The longest field run any caller adds is a 250-byte write chunk after four header bytes;
  // the bound only keeps a mistake from running past the frame.
  CommandFrame& Bytes(const std::uint8_t* data, int count) {
    const int room = static_cast<int>(sizeof bytes_) - bytes_[0];
    if (count > room) count = room;
    if (count > 0) std::memcpy(bytes_ + bytes_[0], data, static_cast<std::size_t>(count));
    bytes_[0] = static_cast<std::uint8_t>(bytes_[0] + count);
    return *this;
  }
  const std::uint8_t* data() const { return bytes_; }

 private:
  std::uint8_t bytes_[kMaxWireFrame - 1];  // L bytes; the checksum makes 256 on the line
  Secrecy secrecy_ = Secrecy::kPlain;
};

// The read command: `count` bytes (1 to 256; the count byte 0 stands for 256) at `address`.
inline CommandFrame ReadFrame(int address, int count) {
  return CommandFrame(command::kReadMemory)
      .Address(address)
      .Byte(static_cast<std::uint8_t>(count & 0xFF));
}

}  // namespace zelmar::link
