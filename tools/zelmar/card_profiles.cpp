/*
 * Holds the table of supported cards and the lookups that answer questions from it, so that
 * commands can treat different chips alike. Its rows adapt the library's IC_* functions to shared
 * function types through small wrappers and lambdas, which drop or route the key argument as the
 * chip needs. FindCard turns the user's text into a row; FindCode, CodeKeys and EraseRefusal then
 * work on that row, while CardNames and CardsTakingOption scan the whole table to word messages.
 * Rows are constant and last for the whole run, so references to them stay valid. A null function
 * pointer means there is no such call for the card, so callers test it first.
 */
#include "zelmar/card_profiles.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "zelmar/results.h"

namespace zelmar::tool {
namespace {

using Byte = std::uint8_t;

// The flash264 row uses this one number as page size, read piece and write piece, which keeps a
// piece inside a single page; its default size is 512 such pages, 264 * 512 = 135168 bytes.
constexpr int kFlashPage = 264;

// Gives IC_Write the exact signature of WriteFn, so that the rows for flat memory can share one
// function pointer.
int Write(ReaderHandle h, int at, int n, const Byte* p) { return IC_Write(h, at, n, p); }

// The flags of SLE4428 bytes come behind their data, '0' for a protected byte.
int ReadFlags4428(ReaderHandle h, int at, int n, Byte* flags) {
  // The library fills two runs of n bytes, first the data and then one flag character per byte, so
  // the buffer must hold 2 * n. For n = 128 that is 256 bytes, with the flags in raw[128] to
  // raw[255].
  std::vector<Byte> raw(static_cast<std::size_t>(2 * n));
  int r = IC_ReadWithProtection(h, at, n, raw.data());
  // The test on r keeps a failed read from filling flags out of a buffer the library may not have
  // written. The comparison is with the character '0', not with the number 0.
  for (int i = 0; r >= 0 && i < n; ++i) flags[i] = raw[static_cast<std::size_t>(n + i)] != '0';
  return r;
}

// The library writes one byte per address straight into the caller's buffer; the loop then reduces
// each to 0 or 1 in place. After a failure the bytes are left as they are and the negative result
// goes back to the caller.
int ReadFlags4442(ReaderHandle h, int at, int n, Byte* flags) {
  int r = IC_ReadProtection(h, at, n, flags);
  for (int i = 0; r >= 0 && i < n; ++i) flags[i] = flags[i] != 0;
  return r;
}

// The order of the rows is the order in which CardNames lists them. Names must be in lower case,
// because FindCard lowers the user's text but not the table's. Where read_flags is set, flag_piece
// must be above 0, since the loop that reads the flags advances by it.
const CardProfile kCards[] = {
    {.name = "sle4442",
     .type = cards::kSle4442.type,
     .size = cards::kSle4442.memoryBytes,
     .sizes_vary = false,
     .page = 0,
     .read_piece = 256,
     .write = Write,
     .write_piece = 250,
     .pieces_aligned = false,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = cards::kSle4442.codes,
     .code_option = nullptr,
     .present = [](ReaderHandle h, int, const Byte* c) { return int{IC_CheckPass_SLE4442(h, c)}; },
     .change = [](ReaderHandle h, int, const Byte* c) { return int{IC_ChangePass_SLE4442(h, c)}; },
     .attempts = [](ReaderHandle h, int) { return int{IC_ReadCount_SLE4442(h)}; },
     .attempts_full = cards::kSle4442.attemptsFull,
     .flagged = 32,
     .flag_piece = 32,
     .flag_reach = 32,
     .read_flags = ReadFlags4442,
     .protect = [](ReaderHandle h, int at, int n,
                   Byte* d) { return int{IC_WriteProtection(h, at, n, d)}; },
     .value_counter = false},
    // The read with flags carries an 8-bit address: flags are read for the first 256 bytes.
    {.name = "sle4428",
     .type = cards::kSle4428.type,
     .size = cards::kSle4428.memoryBytes,
     .sizes_vary = false,
     .page = 0,
     .read_piece = 256,
     .write = Write,
     .write_piece = 250,
     .pieces_aligned = false,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = cards::kSle4428.codes,
     .code_option = nullptr,
     .present = [](ReaderHandle h, int, const Byte* c) { return int{IC_CheckPass_SLE4428(h, c)}; },
     .change = [](ReaderHandle h, int, const Byte* c) { return int{IC_ChangePass_SLE4428(h, c)}; },
     .attempts = [](ReaderHandle h, int) { return int{IC_ReadCount_SLE4428(h)}; },
     .attempts_full = cards::kSle4428.attemptsFull,
     .flagged = 1024,
     .flag_piece = 128,
     .flag_reach = 256,
     .read_flags = ReadFlags4428,
     .protect = [](ReaderHandle h, int at, int n,
                   Byte* d) { return int{IC_WriteWithProtection(h, at, n, d)}; },
     .value_counter = false},
    {.name = "102",
     .type = cards::k102.type,
     .size = cards::k102.memoryBytes,
     .sizes_vary = false,
     .page = 0,
     .read_piece = 256,
     .write = Write,
     .write_piece = 250,
     .pieces_aligned = false,
     .erase = [](ReaderHandle h, int at, int n) { return int{IC_Erase_102(h, at, n)}; },
     .erase_step = cards::k102EraseStep,
     .erase_most = cards::k102EraseMost,
     .codes = cards::k102.codes,
     .code_option = "--zone",
     .present =
         [](ReaderHandle h, int zone, const Byte* c) {
           // Key 0 is the card's own code and has its own library call, which takes no zone; other
           // keys are passed on as the zone number. ChosenCode has checked the key against the
           // card's codes by then.
           return int{zone == 0 ? IC_CheckPass_102(h, c) : IC_CheckAZPass_102(h, zone, c)};
         },
     .change =
         [](ReaderHandle h, int zone, const Byte* c) {
           // Splits on the key just as present does, so that the code which is changed is the one
           // that was presented.
           return int{zone == 0 ? IC_ChangePass_102(h, c) : IC_ChangeAZPass_102(h, zone, c)};
         },
     .attempts = [](ReaderHandle h, int) { return int{IC_ReadCount_102(h)}; },
     .attempts_full = cards::k102.attemptsFull,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = false},
    {.name = "1604",
     .type = cards::k1604.type,
     .size = cards::k1604.memoryBytes,
     .sizes_vary = false,
     .page = 0,
     .read_piece = 256,
     .write = Write,
     .write_piece = 250,
     .pieces_aligned = false,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = cards::k1604.codes,
     .code_option = "--selector",
     .present = [](ReaderHandle h, int sel,
                   const Byte* c) { return int{IC_CheckPass_1604(h, sel, c)}; },
     .change = [](ReaderHandle h, int sel,
                  const Byte* c) { return int{IC_ChangePass_1604(h, sel, c)}; },
     .attempts = [](ReaderHandle h, int sel) { return int{IC_ReadCount_1604(h, sel)}; },
     .attempts_full = cards::k1604.attemptsFull,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = false},
    {.name = "4406",
     .type = cards::k4406.type,
     .size = cards::k4406.memoryBytes,
     .sizes_vary = false,
     .page = 0,
     .read_piece = 256,
     .write = nullptr,
     .write_piece = 0,
     .pieces_aligned = false,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = cards::k4406.codes,
     .code_option = nullptr,
     .present = [](ReaderHandle h, int, const Byte* c) { return int{IC_CheckPass_4406(h, c)}; },
     .change = nullptr,
     .attempts = nullptr,
     .attempts_full = 0,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = true},
    // EEPROM write pieces end on 256-byte boundaries, which are page boundaries too.
    {.name = "eeprom8",
     .type = IC_CARD_EEPROM8,
     .size = 2048,
     .sizes_vary = true,
     .page = 0,
     .read_piece = 256,
     .write = [](ReaderHandle h, int at, int n,
                 const Byte* p) { return int{IC_Write24(h, at, n, p)}; },
     .write_piece = 256,
     .pieces_aligned = true,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = {},
     .code_option = nullptr,
     .present = nullptr,
     .change = nullptr,
     .attempts = nullptr,
     .attempts_full = 0,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = false},
    {.name = "eeprom32",
     .type = IC_CARD_EEPROM32,
     .size = 32768,
     .sizes_vary = true,
     .page = 0,
     .read_piece = 256,
     .write = [](ReaderHandle h, int at, int n,
                 const Byte* p) { return int{IC_Write64(h, at, n, p)}; },
     .write_piece = 256,
     .pieces_aligned = true,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = {},
     .code_option = nullptr,
     .present = nullptr,
     .change = nullptr,
     .attempts = nullptr,
     .attempts_full = 0,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = false},
    {.name = "flash264",
     .type = IC_CARD_FLASH264,
     .size = kFlashPage * 512,
     .sizes_vary = true,
     .page = kFlashPage,
     .read_piece = kFlashPage,
     .write = nullptr,
     .write_piece = kFlashPage,
     .pieces_aligned = true,
     .erase = nullptr,
     .erase_step = 1,
     .erase_most = 0,
     .codes = {},
     .code_option = nullptr,
     .present = nullptr,
     .change = nullptr,
     .attempts = nullptr,
     .attempts_full = 0,
     .flagged = 0,
     .flag_piece = 0,
     .flag_reach = 0,
     .read_flags = nullptr,
     .protect = nullptr,
     .value_counter = false},
};

}  // namespace

// A linear search with the whole name, so a shortened name such as "sle" finds nothing. The row is
// returned by reference and callers keep that reference for the length of a session.
const CardProfile& FindCard(const std::string& name) {
  std::string lower;
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7F can have.
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const CardProfile& card : kCards) {
    if (lower == card.name) return card;
  }
  // There is no return after this, so Fail must not come back. The message quotes the name as it
  // was typed, not the lowered copy.
  Fail(kExitUsage, "USAGE",
       fmt::format("unknown card type '{}'; the types are {}", name, CardNames()));
}

std::string CardNames() {
  std::string names;
  for (const CardProfile& card : kCards) {
    // The separator goes in front of every name but the first, so the list begins "sle4442,
    // sle4428, 102" and has no comma at its end.
    if (!names.empty()) names += ", ";
    names += card.name;
  }
  return names;
}

std::string CardsTakingOption(const std::string& option) {
  std::string names;
  for (const CardProfile& card : kCards) {
    // The null test must come first: comparing a std::string with a null pointer is undefined.
    // Rows without an option are those whose codes need no choosing, or that have no codes.
    if (card.code_option == nullptr || option != card.code_option) continue;
    names += (names.empty() ? "" : " and ") + std::string(card.name);
  }
  return names;
}

// Gives a pointer into the card's own code list, not a copy, or null when the key is missing or
// the card has no codes. Callers that dereference the result at once rely on the key being in the
// table.
const CardCode* FindCode(const CardProfile& card, int key) {
  for (const CardCode& code : card.codes) {
    if (code.key == key) return &code;
  }
  return nullptr;
}

// Joins neighbours whose keys rise by one. With keys 0, 1, 2, 3, 4, 11, 12, 13, 14 the first run
// ends at index 4 and gives "0-4"; the next starts at index 5 and gives "11-14". Keys out of order
// would still be listed, only in more and shorter runs.
std::string CodeKeys(const CardProfile& card) {
  std::string keys;
  const auto& codes = card.codes;
  for (std::size_t i = 0; i < codes.size();) {
    std::size_t end = i;
    while (end + 1 < codes.size() && codes[end + 1].key == codes[end].key + 1) ++end;
    if (!keys.empty()) keys += ", ";
    keys += end == i ? fmt::format("{}", codes[i].key)
                     : fmt::format("{}-{}", codes[i].key, codes[end].key);
    // Goes on behind the finished run. As end is never below i, each round moves forward by at
    // least one code and the loop ends.
    i = end + 1;
  }
  return keys;
}

// CmdErase asks this before it opens the reader, so a range that does not fit costs no exchange
// with the card. The length limit is tested before the alignment, and the first rule broken gives
// the message.
std::optional<std::string> EraseRefusal(const CardProfile& card, int address, int count) {
  if (card.erase == nullptr) return std::nullopt;
  if (count > card.erase_most) {
    return fmt::format("a {} card erases at most {} bytes at once; got {}", card.name,
                       card.erase_most, count);
  }
  if (address % card.erase_step == 0 && count % card.erase_step == 0) return std::nullopt;
  const int step = card.erase_step;
  // The suggestion widens the range to whole steps: the start is rounded down and the end up. With
  // a step of 2, address 3 and count 4, from is 2 and to is (3 + 4 + 1) / 2 * 2 = 8, so the
  // message proposes address 2 and count 6. This rounding needs an address that is not negative.
  const int from = address - address % step;
  const int to = (address + count + step - 1) / step * step;
  return fmt::format(
      "a {} card is erased {} bytes at a time: the address and the count must "
      "both be {} (got {} and {}); erase {} {} to cover those bytes",
      card.name, step, step == 2 ? std::string("even") : fmt::format("multiples of {}", step),
      address, count, from, to - from);
}

}  // namespace zelmar::tool
