// The library's hex text codec fed fuzzed text and counts.
//
// Input: a count byte, then the text. Oracle: decoding touches exactly 2 × count characters
// (upper-casing each, nothing else) and count bytes; text of hex digits decodes to what a
// plain reading gives; encoding writes exactly 2 × count upper-case digits that decode back.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_kit.h"
#include "src/memory/hex.h"

namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmar;
  using fuzz::Fail;
  if (size == 0) return 0;
  // Counts from -8 to 247; the text may be shorter than 2 × count: it is padded with '0'.
  const int count = static_cast<int>(data[0]) - 8;
  const std::size_t used = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() < 2 * used) text.resize(2 * used, '0');
  constexpr std::size_t kGuard = 16;
  constexpr char kTextGuard = '\x7E';
  constexpr std::uint8_t kByteGuard = 0xA5;
  std::string decoded = text + std::string(kGuard, kTextGuard);
  std::vector<std::uint8_t> bytes(used + kGuard, kByteGuard);
  memory::hex::HexToBytes(decoded.data(), count, bytes.data());

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = i < 2 * used
                          ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])))
                          : text[i];
    if (decoded[i] != want)
      Fail("decoding changed character " + std::to_string(i) + " other than by upper-casing");
  }
  if (decoded.compare(text.size(), kGuard, std::string(kGuard, kTextGuard)) != 0)
    Fail("decoding wrote past the text");
  if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(),
                  [](std::uint8_t b) { return b != kByteGuard; })) {
    Fail("decoding stored past count bytes");
  }
  for (std::size_t i = 0; i < used; ++i) {
    const int high = Nibble(text[2 * i]), low = Nibble(text[2 * i + 1]);
    if (high >= 0 && low >= 0 && bytes[i] != (high << 4 | low))
      Fail("hex digits decoded wrong at byte " + std::to_string(i));
  }

  // Encoding the input's bytes and decoding that text again.
  const std::vector<std::uint8_t> source(data + 1, data + 1 + std::min(size - 1, used));
  const int n = static_cast<int>(source.size());
  std::string encoded(2 * source.size() + kGuard, kTextGuard);
  memory::hex::BytesToHex(source.data(), n, encoded.data());
  for (std::size_t i = 0; i < 2 * source.size(); ++i) {
    const char c = encoded[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
      Fail("encoding wrote a character that is no upper-case digit");
  }
  if (encoded.compare(2 * source.size(), kGuard, std::string(kGuard, kTextGuard)) != 0)
    Fail("encoding wrote past 2 × count");
  std::vector<std::uint8_t> back(source.size());
  memory::hex::HexToBytes(encoded.data(), n, back.data());
  if (back != source) Fail("encoded bytes decode to others");
  return 0;
}
