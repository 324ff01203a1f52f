// The image format:
//   { "card": "sle4442", "size": 256,             (size: bytes; flash: "pages" instead)
//     "memory": [ { "at": 0, "hex": "A2131091..." }, ... ],   runs that are not 0xFF
//     "protected": [ 0, 1, 2, 3 ],                addresses whose protection flag is set
//     "secret": "FFFFFF", "errorCounter": 7,      codes kept outside the memory
//     "fused": false }
#include "reader/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "reader/cards.h"

namespace zelmar::reader {
namespace {

// Turns a card into a JSON document and back, and keeps that document in a file. Saving writes
// only the stretches of memory that are not erased, so loading first fills the whole memory with
// 0xFF and then lays the stored runs over it. Loading builds the card from its type and size
// before anything else, because the later checks measure the image's addresses and lengths against
// that card. The file functions wrap this pair, and errors travel as exceptions for the caller to
// catch.
std::string ToHex(const std::uint8_t* bytes, std::size_t count) {
  std::string text(count * 2, '0');
  static const char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return text;
}

Bytes FromHex(const std::string& text) {
  // An odd length would leave half a byte, so it is refused before the buffer is sized.
  if (text.size() % 2 != 0) throw std::runtime_error("hex text of odd length");
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto nibble = [&](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      throw std::runtime_error("not a hex digit in image");
    };
    // The high digit comes first: "A2" gives 10 << 4 | 2, which is 0xA2.
    bytes[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return bytes;
}

// Bytes in one saved run. LoadImage accepts runs of other lengths, so this can change without
// making older images unreadable.
constexpr std::size_t kLine = 32;

}  // namespace

nlohmann::json SaveImage(const Card& card) {
  nlohmann::json image;
  image["card"] = CardTypeName(card.Type());
  // LoadImage hands this number back to MakeCard as a page count, so a flash image carries no
  // "size".
  if (card.Type() == CardType::kFlash264) {
    image["pages"] = card.memory.size() / FlashCard::kPageSize;
  } else {
    image["size"] = card.memory.size();
  }
  nlohmann::json runs = nlohmann::json::array();
  for (std::size_t at = 0; at < card.memory.size(); at += kLine) {
    // The last run may be short: a 196-byte card ends with a run of 4 bytes at 192.
    const std::size_t n = std::min(kLine, card.memory.size() - at);
    bool erased = true;
    // One byte other than 0xFF keeps the whole run, its erased bytes included.
    for (std::size_t i = 0; i < n; ++i) erased = erased && card.memory[at + i] == 0xFF;
    if (!erased) runs.push_back({{"at", at}, {"hex", ToHex(card.memory.data() + at, n)}});
  }
  image["memory"] = runs;
  // A card without protection flags gets no "protected" key at all, while one with flags but none
  // set gets an empty list.
  if (!card.protection.empty()) {
    nlohmann::json flags = nlohmann::json::array();
    for (std::size_t i = 0; i < card.protection.size(); ++i) {
      if (card.protection[i] != 0) flags.push_back(i);
    }
    image["protected"] = flags;
  }
  if (!card.secret.empty()) image["secret"] = ToHex(card.secret.data(), card.secret.size());
  if (card.Type() == CardType::kSle4442) image["errorCounter"] = card.errorCounter;
  image["fused"] = card.fused;
  return image;
}

std::unique_ptr<Card> LoadImage(const nlohmann::json& image) {
  const auto type = CardTypeFromName(image.at("card").get<std::string>());
  if (!type) throw std::runtime_error("unknown card type in image");
  CardOptions options;
  if (image.contains("size")) options.size = image["size"].get<std::size_t>();
  if (image.contains("pages")) options.pages = image["pages"].get<std::size_t>();
  std::unique_ptr<Card> card = MakeCard(*type, options);
  // Catches a size that the made card did not take on, such as 512 for a type that has 256 bytes.
  if (image.contains("size") && card->memory.size() != options.size) {
    throw std::runtime_error("this card type has a fixed size of " + std::to_string(card->memory.size()));
  }
  // Runs left out of the image mean erased memory, so whatever content MakeCard gave the card must
  // go first.
  std::fill(card->memory.begin(), card->memory.end(), std::uint8_t{0xFF});
  for (const auto& run : image.value("memory", nlohmann::json::array())) {
    const std::size_t at = run.at("at").get<std::size_t>();
    const Bytes bytes = FromHex(run.at("hex").get<std::string>());
    // Comparing with the room left avoids at + size, which could wrap round for a huge address.
    // With 256 bytes, a run of 8 at 250 fails because only 6 are left.
    if (at > card->memory.size() || bytes.size() > card->memory.size() - at) {
      throw std::runtime_error("image memory run outside the card");
    }
    std::copy(bytes.begin(), bytes.end(), card->memory.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (image.contains("protected")) {
    for (const auto& a : image["protected"]) {
      const std::size_t at = a.get<std::size_t>();
      // A card without flags has an empty list here, so any protected address in its image is
      // refused.
      if (at >= card->protection.size()) throw std::runtime_error("protected address outside the flags");
      card->protection[at] = 1;
    }
  }
  if (image.contains("secret")) {
    const Bytes secret = FromHex(image["secret"].get<std::string>());
    // The length must match what the card type uses. An image with no "secret" leaves the one
    // MakeCard set.
    if (secret.size() != card->secret.size()) throw std::runtime_error("secret of the wrong size");
    card->secret = secret;
  }
  if (image.contains("errorCounter")) card->errorCounter = image["errorCounter"].get<std::uint8_t>();
  // Unlike the secret and the counter, a missing "fused" does not keep the made card's value but
  // clears it.
  card->fused = image.value("fused", false);
  return card;
}

std::unique_ptr<Card> LoadImageFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return LoadImage(nlohmann::json::parse(in));
}

void SaveImageFile(const Card& card, const std::string& path) {
  // Beside the target, so the rename below stays within one file system and can replace the old
  // image in one step.
  const std::string temporary = path + ".tmp";
  // An image holds the card's codes: readable by its owner only.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary);
  ::fchmod(fd, 0600);  // an older file of that name keeps its mode otherwise
  const std::string text = SaveImage(card).dump(2) + "\n";
  std::size_t written = 0;
  // write may take only part of the text, so the loop goes on from where it stopped.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, and the old image must not be replaced
  // then.
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + temporary);
  // Renamed into place so that a crash never leaves half an image.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace " + path);
}

}  // namespace zelmar::reader
