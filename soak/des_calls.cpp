// DES: what one call encrypts, the other decrypts.
#include "soak/driver.h"

namespace zelmar::soak {

// Calls the library directly, without Checked, because neither call takes a reader handle; it
// therefore keeps its own row and counts.
void Soak::DesCall() {
  std::uint8_t key[8];
  for (auto& k : key) k = static_cast<std::uint8_t>(Below(256));
  // Whole 8-byte blocks, from 8 to 256 bytes.
  const std::size_t length = 8 * (1 + Below(32));
  const std::vector<std::uint8_t> plain = RandomBytes(length);
  std::vector<std::uint8_t> cipher(length), back(length);
  CallRow& row = report_.rows["DES round trip"];
  ++row.calls;
  const IcResult e = IC_Encrypt(key, plain.data(), static_cast<int>(length), cipher.data());
  const IcResult d = IC_Decrypt(key, cipher.data(), static_cast<int>(length), back.data());
  if (e == 0 && d == 0) ++row.succeeded;
  // Without the last test, two calls that merely copied their input would pass.
  if (e != 0 || d != 0 || back != plain || cipher == plain) {
    ++row.broken;
    ++report_.broken;
    Problem("DES: the round trip of " + std::to_string(length) + " bytes failed or changed them");
  }
}

// Takes either letter case but doesn't validate: "7a" gives 0x7A, and an odd last character is
// dropped.
std::vector<std::uint8_t> Soak::FromHex(const std::vector<char>& text) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c & ~0x20) - 'A' + 10; };
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return bytes;
}

// Upper case and uncut, unlike Hex; ReadCall compares the library's text with it character by
// character.
std::string Soak::HexAll(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace zelmar::soak
