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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "reader/card_models.h"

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

namespace {

[[noreturn]] void BadField(const std::string& field, const std::string& why) {
  throw std::runtime_error("field \"" + field + "\": " + why);
}

std::size_t Unsigned(const nlohmann::json& value, const std::string& field, std::size_t most) {
  if (!value.is_number_unsigned() &&
      !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    BadField(field, "not a whole number from 0");
  }
  const auto n = value.get<std::uint64_t>();
  if (n > most) BadField(field, std::to_string(n) + " is above " + std::to_string(most));
  return static_cast<std::size_t>(n);
}

std::string Text(const nlohmann::json& value, const std::string& field) {
  if (!value.is_string()) BadField(field, "not a string");
  return value.get<std::string>();
}

Bytes HexField(const nlohmann::json& value, const std::string& field) {
  try {
    return FromHex(Text(value, field));
  } catch (const std::runtime_error& e) {
    BadField(field, e.what());
  }
}

// Commands address a card's bytes and a flash card's pages with 16 bits.
constexpr std::size_t kMostEepromSize = 65536;
constexpr std::size_t kMostFlashPages = 65536;

}  // namespace

std::unique_ptr<Card> LoadImage(const nlohmann::json& image) {
  if (!image.is_object()) throw std::runtime_error("not a JSON object");
  static const char* const kFields[] = {"card",      "size",   "pages",        "memory",
                                        "protected", "secret", "errorCounter", "fused"};
  for (const auto& item : image.items()) {
    if (std::find_if(std::begin(kFields), std::end(kFields),
                     [&](const char* f) { return item.key() == f; }) == std::end(kFields)) {
      BadField(item.key(), "not a field of a card image");
    }
  }
  if (!image.contains("card")) BadField("card", "missing");
  const std::string name = Text(image["card"], "card");
  const auto type = CardTypeFromName(name);
  if (!type) BadField("card", "unknown card type " + name);
  const bool flash = *type == CardType::kFlash264;
  const bool sizable = flash || *type == CardType::kEeprom8 || *type == CardType::kEeprom32;

  CardOptions options;
  if (image.contains("pages")) {
    if (!flash) BadField("pages", "only a flash card has pages");
    options.pages = Unsigned(image["pages"], "pages", kMostFlashPages);
    if (options.pages == 0) BadField("pages", "a card has at least one page");
  }
  if (image.contains("size")) {
    if (flash) BadField("size", "a flash card's size is its pages");
    options.size = Unsigned(image["size"], "size", kMostEepromSize);
    if (options.size == 0) BadField("size", "a card has at least one byte");
    if (sizable) {
      const std::size_t page = *type == CardType::kEeprom8 ? 8 : 32;
      if (options.size % page != 0)
        BadField("size", "not whole pages of " + std::to_string(page) + " bytes");
    }
  }
  std::unique_ptr<Card> card = MakeCard(*type, options);
  if (image.contains("size") && card->memory.size() != options.size) {
    BadField("size", "a " + name + " card has " + std::to_string(card->memory.size()) + " bytes");
  }

  std::fill(card->memory.begin(), card->memory.end(), std::uint8_t{0xFF});
  if (image.contains("memory")) {
    if (!image["memory"].is_array()) BadField("memory", "not a list of runs");
    for (std::size_t i = 0; i < image["memory"].size(); ++i) {
      const nlohmann::json& run = image["memory"][i];
      const std::string field = "memory[" + std::to_string(i) + "]";
      if (!run.is_object() || !run.contains("at") || !run.contains("hex") || run.size() != 2) {
        BadField(field, "not a run {\"at\": address, \"hex\": bytes}");
      }
      const std::size_t at = Unsigned(run["at"], field + ".at", card->memory.size());
      const Bytes bytes = HexField(run["hex"], field + ".hex");
      if (bytes.size() > card->memory.size() - at) BadField(field, "runs past the card's end");
      std::copy(bytes.begin(), bytes.end(), card->memory.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  if (image.contains("protected")) {
    if (card->protection.empty()) BadField("protected", "this card has no protection flags");
    if (!image["protected"].is_array()) BadField("protected", "not a list of addresses");
    for (std::size_t i = 0; i < image["protected"].size(); ++i) {
      const std::string field = "protected[" + std::to_string(i) + "]";
      const std::size_t at = Unsigned(image["protected"][i], field, card->protection.size() - 1);
      card->protection[at] = 1;
    }
  }
  if (image.contains("secret")) {
    if (card->secret.empty()) BadField("secret", "this card keeps its codes in its memory");
    const Bytes secret = HexField(image["secret"], "secret");
    if (secret.size() != card->secret.size()) {
      BadField("secret", "not " + std::to_string(card->secret.size()) + " bytes");
    }
    card->secret = secret;
  }
  if (image.contains("errorCounter")) {
    if (*type != CardType::kSle4442) BadField("errorCounter", "only an SLE4442 card keeps one");
    card->errorCounter = static_cast<std::uint8_t>(
        Unsigned(image["errorCounter"], "errorCounter", Sle4442Card::kFullCounter));
  }
  if (image.contains("fused")) {
    if (!image["fused"].is_boolean()) BadField("fused", "not true or false");
    card->fused = image["fused"].get<bool>();
  }
  return card;
}

std::unique_ptr<Card> LoadImageText(const std::string& text, const std::string& name) {
  try {
    return LoadImage(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(name + ": not a card image: " + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(name + ": " + e.what());
  }
}

std::unique_ptr<Card> LoadImageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("cannot read " + path);
  return LoadImageText(text.str(), path);
}

namespace {

// Closes the descriptor and removes the temporary file unless the save went through.
struct Temporary {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~Temporary() {
    if (fd >= 0) ::close(fd);
    if (!kept) ::unlink(path.c_str());
  }
};

[[noreturn]] void SaveFailed(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot save the image: " + what + " " + path + ": " +
                           std::strerror(errno));
}

int OpenTemporary(const std::string& path) {
  // O_EXCL and O_NOFOLLOW: never a file or a link that someone put there; a leftover (of a
  // save that was cut short, or planted) is removed, not followed, and the name tried again.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), kFlags, 0600);
  return fd;
}

}  // namespace

void SaveImageFile(const Card& card, const std::string& path) {
  const std::string text = SaveImage(card).dump(2) + "\n";
  Temporary temporary{path + ".tmp"};
  temporary.fd = OpenTemporary(temporary.path);
  if (temporary.fd < 0) {
    temporary.kept = true;  // not ours to remove
    SaveFailed("create", temporary.path);
  }
  // An image holds the card's codes: readable by its owner only, whatever the umask.
  if (::fchmod(temporary.fd, 0600) != 0) SaveFailed("chmod", temporary.path);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(temporary.fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) SaveFailed("write", temporary.path);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(temporary.fd) != 0) SaveFailed("fsync", temporary.path);
  const int fd = temporary.fd;
  temporary.fd = -1;
  if (::close(fd) != 0) SaveFailed("close", temporary.path);
  // Renamed into place so that a crash never leaves half an image.
  if (std::rename(temporary.path.c_str(), path.c_str()) != 0) SaveFailed("rename to", path);
  temporary.kept = true;
}

}  // namespace zelmar::reader
