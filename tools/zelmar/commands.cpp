/*
 * Carries out the tool's subcommands, from checking options to reporting results. Numbers, card
 * types and ranges are checked before a CardSession opens the reader, waits for a card and selects
 * its type; codes are then presented in that same session, ahead of the work that needs them.
 * ReadMemory and WriteMemory split transfers into pieces the card's row allows, and writes and
 * deductions are read back and compared. Results go two ways through Output, as text by Say and as
 * JSON fields by Doc. Failures leave as exceptions from Fail, Check or ThrowResult, so a helper
 * that returns has succeeded.
 */
#include "zelmar/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "src/cards/deduct_4406.h"
#include "zelmar/library.h"
#include "zelmar/numbers.h"
#include "zelmar/platform.h"
#include "zelmar/results.h"
#include "zelmar/secrets.h"

namespace zelmar::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `why` says where the bounds come from, when the user cannot know.
int ParseNumber(const std::string& text, const std::string& what, long min, long max,
                const std::string& why = "") {
  // Text that is no number and a number outside the bounds end in the same message. The bounds are
  // tested on the long, before it is narrowed, so the cast at the end loses nothing as long as min
  // and max fit an int.
  const std::optional<long> value = ParseDecimalOrHex(text);
  if (!value || *value < min || *value > max) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} must be a number from {} to {}{} (decimal, or hex as 0x..); got '{}'",
                     what, min, max, why.empty() ? "" : ": " + why, text));
  }
  return static_cast<int>(*value);
}

// `-` names standard input or output, as a file argument.
bool IsStdio(const std::string& path) { return path == "-"; }

Bytes ReadFile(const std::string& path) {
  if (IsStdio(path)) {
    BinaryStandardStreams();
    Bytes data;
    std::uint8_t chunk[4096];
    std::size_t n = 0;
    // fread returns 0 both at the end of the input and on an error, which is why ferror is asked
    // after the loop. Without that, input that broke off would pass for complete.
    while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
      data.insert(data.end(), chunk, chunk + n);
    if (std::ferror(stdin)) Fail(kExitFile, "FILE", "cannot read standard input");
    return data;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kExitFile, "FILE", fmt::format("cannot read {}", path));
  // Stream buffer iterators hand over raw bytes; formatted reading with >> would skip the bytes
  // that look like white space.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
  if (IsStdio(path)) {
    BinaryStandardStreams();
    // A full fwrite may have reached only the buffer of stdout, so the flush is checked as well; a
    // full disk or closed pipe can show first there.
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
        std::fflush(stdout) != 0) {
      Fail(kExitFile, "FILE", "cannot write standard output");
    }
    return;
  }
  std::string reason;
  std::FILE* out = OpenOutputFile(path, reason);
  if (out == nullptr) Fail(kExitFile, "FILE", fmt::format("cannot write {}: {}", path, reason));
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  // fclose stands first in the condition so that the file is closed even when the write fell
  // short. Its result counts too, because closing writes out what is still buffered.
  if (std::fclose(out) != 0 || !written) {
    Fail(kExitFile, "FILE", fmt::format("cannot write {}: {}", path, std::strerror(errno)));
  }
}

// The rules of `-`: standard output carries either the bytes or the JSON document, and
// standard input either the bytes or the codes.
void CheckStdio(const Options& o, bool secrets_from_stdin) {
  // CmdRead, CmdDump and CmdWrite call this before they open the reader, so a clash over a stream
  // is found before the card is touched. The caller works out secrets_from_stdin, since only it
  // knows whether a code or key will be asked for.
  if (IsStdio(o.out) && o.json) {
    Fail(kExitUsage, "USAGE",
         "--out - and --json would both write to standard output; give --out FILE");
  }
  if (IsStdio(o.in) && secrets_from_stdin) {
    Fail(kExitUsage, "USAGE",
         "--in - takes standard input for the bytes; give the code or key "
         "with --code-file or --key-file");
  }
}

Bytes HexDataOrFail(const std::string& text) {
  HexData data = ParseHexData(text);
  // The stray character is reported first, so the user sees which one it was instead of the more
  // general message about the number of digits.
  if (data.stray) {
    Fail(kExitUsage, "USAGE",
         fmt::format("--hex takes hex digits only; '{}' is not one", *data.stray));
  }
  if (data.bytes.empty()) {
    Fail(kExitUsage, "USAGE", "--hex needs an even number of hex digits, two per byte");
  }
  // data.bytes is a member and not a whole local variable, so without std::move the return would
  // copy the vector.
  return std::move(data.bytes);
}

// --wait SECONDS: polls the reader until a card is inserted, for at most that long (0: one
// poll). Without --wait, the command goes ahead and the reader says if no card is there.
void WaitForCard(Reader& reader, const Options& o) {
  // A negative number of seconds means that --wait was not given; 0 is a valid wait.
  if (o.wait_seconds < 0) return;
  // The steady clock keeps the wait at its length when the system time is set meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.wait_seconds);
  for (;;) {
    const int r = IC_Status(reader.Handle());
    if (r == 1) return;
    // 1 means a card is in and 0 that none is. Other results go to Check, so a reader that reports
    // an error ends the wait at once instead of using up the time.
    if (r != 0) Check(r, "polling the reader for a card");
    // The deadline is tested after the poll, so --wait 0 still polls once and a card inserted
    // during the last pause is still seen.
    if (std::chrono::steady_clock::now() >= until) {
      Fail(kExitRefused, "NO_CARD",
           fmt::format("no card was inserted within {} s on {}; insert one, chip first and up, "
                       "or give --wait more seconds",
                       o.wait_seconds, reader.Where()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The card type given with --card, or a usage failure.
const CardProfile& CardOf(const Options& o) {
  if (o.card.empty()) {
    Fail(kExitUsage, "USAGE", "this command needs the card type: --card " + CardNames());
  }
  return FindCard(o.card);
}

// A command that needs the card: opens the reader and selects the card type first. A port
// where nothing answers shows first here, so the wait is announced on a terminal.
struct CardSession {
  // The profile is held by reference and must outlive the session; the rows that CardOf returns
  // do. If the wait or the selection throws, the destructor of CardSession does not run, but the
  // reader member is already built and is destroyed by its own.
  CardSession(const Options& o, const CardProfile& profile)
      : card(profile), reader(o.port, o.device) {
    const WaitNotice notice(reader.Where());
    // The wait must come before SelectCard, because selecting the type is what powers the card up;
    // a card inserted later would miss it. The notice above stays alive over both steps.
    WaitForCard(reader, o);
    reader.SelectCard(card);
  }
  ReaderHandle H() const { return reader.Handle(); }

  const CardProfile& card;
  Reader reader;
};

// address + count is one past the last byte, so a sum equal to the size is allowed. On a card of
// 256 bytes, 250 with count 6 passes, while count 7 is refused as "250 to 256". Types whose sizes
// vary skip this limit, and the card itself decides.
void CheckRange(const CardProfile& card, int address, int count) {
  if (count < 1) Fail(kExitUsage, "USAGE", "the count must be at least 1");
  if (static_cast<long>(address) + count > card.size && !card.sizes_vary) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} to {} is past the end of a {} card ({} bytes)", address,
                     address + count - 1, card.name, card.size));
  }
}

// Reads in pieces of one reader command each, so that progress can be shown.
Bytes ReadMemory(CardSession& s, int address, int count, Progress& progress) {
  const CardProfile& card = s.card;
  Bytes data(static_cast<std::size_t>(count));
  int done = 0;
  while (done < count) {
    int at = address + done;
    if (card.page > 0) {
      int page = at / card.page, offset = at % card.page;
      // A read may not run over the end of a page. With pages of 264 bytes, 10 bytes from address
      // 260 become 4 bytes at page 0 offset 260 and then 6 bytes at page 1 offset 0.
      int n = std::min(count - done, card.page - offset);
      Check(IC_DirectRead(s.H(), page, offset, n, data.data() + done),
            fmt::format("reading {} bytes at page {} offset {}", n, page, offset));
      done += n;
    } else {
      // Flat memory needs no alignment for reading: 600 bytes with a read_piece of 256 are read as
      // 256, 256 and 88, wherever they start.
      int n = std::min(count - done, card.read_piece);
      Check(IC_Read(s.H(), at, n, data.data() + done),
            fmt::format("reading {} bytes at {}", n, at));
      done += n;
    }
    progress.Update(static_cast<std::size_t>(done));
  }
  return data;
}

// Earlier pieces stay on the card when a later one fails, since nothing here restores the old
// bytes. For flat memory card.write must be set; CmdWrite and CmdErase make sure of that with
// Writable.
void WriteMemory(CardSession& s, int address, const Bytes& data, Progress& progress) {
  const CardProfile& card = s.card;
  int count = static_cast<int>(data.size());
  int done = 0;
  while (done < count) {
    int at = address + done;
    const std::uint8_t* p = data.data() + done;
    // For aligned cards the first piece reaches only to the next multiple of write_piece. On an
    // eeprom8 card, 20 bytes at 250 go out as 6 at 250 and 14 at 256. Other cards take full pieces
    // from any address: 300 bytes at 10 become 250 and 50.
    int n = std::min(count - done, card.pieces_aligned ? card.write_piece - at % card.write_piece
                                                       : card.write_piece);
    if (card.page > 0) {
      // This branch does not look for the end of the page. It relies on the row having write_piece
      // equal to page and pieces_aligned set, as flash264 has, so that the split above already
      // stops there.
      int page = at / card.page, offset = at % card.page;
      Check(IC_DirectWrite(s.H(), page, offset, n, p),
            fmt::format("writing {} bytes at page {} offset {}", n, page, offset));
    } else {
      Check(card.write(s.H(), at, n, p), fmt::format("writing {} bytes at {}", n, at));
    }
    done += n;
    progress.Update(static_cast<std::size_t>(done));
  }
}

// Protection flags of bytes [0, n) where the card has them; empty where it has none.
std::vector<bool> ReadFlags(CardSession& s, int n) {
  // Reading starts at address 0, so an index into the result is also the byte's address. The
  // result can be shorter than n: for an sle4428 card and n = 1024, reach is 256 and two reads of
  // 128 fill it.
  const CardProfile& card = s.card;
  std::vector<bool> flags;
  if (card.read_flags == nullptr) return flags;
  int reach = std::min(n, card.flag_reach);
  // flag_piece is 0 in rows without flags and would make this loop endless; the early return for a
  // null read_flags keeps those rows out.
  for (int at = 0; at < reach; at += card.flag_piece) {
    int count = std::min(card.flag_piece, reach - at);
    Bytes raw(static_cast<std::size_t>(count));
    Check(card.read_flags(s.H(), at, count, raw.data()),
          fmt::format("reading protection flags at {}", at));
    for (std::uint8_t f : raw) flags.push_back(f != 0);
  }
  return flags;
}

std::vector<int> Protected(const std::vector<bool>& flags) {
  std::vector<int> at;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) at.push_back(static_cast<int>(i));
  }
  return at;
}

// The protected bytes among [address, address + count), where the card has flags; empty
// where it has none or they cannot be read.
std::vector<int> ProtectedIn(CardSession& s, int address, int count) {
  std::vector<int> hit;
  // A range that starts past the readable flags can have no hit, so the reader is not asked. An
  // empty result therefore means "none known", not that the bytes are unprotected.
  if (s.card.read_flags == nullptr || address >= s.card.flag_reach) return hit;
  try {
    // Flags are read from 0 up to the end of the range, although only its last part is wanted,
    // because ReadFlags has no start address. The loop also stops at flags.size(): for 20 bytes at
    // 250 on an sle4428 card it ends after byte 255.
    const std::vector<bool> flags = ReadFlags(s, address + count);
    for (int at = address; at < address + count && at < static_cast<int>(flags.size()); ++at) {
      if (flags[static_cast<std::size_t>(at)]) hit.push_back(at);
    }
  } catch (const Failure&) {
    hit.clear();  // the write's own failure is the one to tell
  }
  return hit;
}

// "byte 4 is", "bytes 4, 5 and 9 are" (the first few of a long run).
std::string BytesAre(const std::vector<int>& at) {
  // The list must not be empty, as the wording has no form for that; the callers test for it
  // first.
  if (at.size() == 1) return fmt::format("byte {} is", at[0]);
  constexpr std::size_t kShown = 8;
  std::string list;
  for (std::size_t i = 0; i < at.size() && i < kShown; ++i) {
    // " and " comes before an entry only when it is the last of the whole list. With ten entries,
    // eight are shown with commas and the tail adds " and 2 more"; with three the text is "4, 5
    // and 9".
    list += fmt::format("{}{}", i == 0 ? "" : i + 1 == at.size() ? " and " : ", ", at[i]);
  }
  if (at.size() > kShown) list += fmt::format(" and {} more", at.size() - kShown);
  return "bytes " + list + " are";
}

// CmdWrite ends here from two places: after a write the card refused, and after one that seemed to
// work but read back differently. Both carry IC_ERR_WRITE, so a caller of the tool sees one kind
// of failure. The list must hold at least one address.
[[noreturn]] void FailProtected(const std::vector<int>& at, int address, int count) {
  Fail(kExitWrite, "PROTECTED",
       fmt::format("writing {} bytes at {}: {} protected and keep{} {} value{} for good (zelmar "
                   "dump marks protected bytes with *); leave {} out of the write",
                   count, address, BytesAre(at), at.size() == 1 ? "s" : "",
                   at.size() == 1 ? "its" : "their", at.size() == 1 ? "" : "s",
                   at.size() == 1 ? "it" : "them"),
       IC_ERR_WRITE);
}

// The text and the JSON document get the same bytes. Flags may be empty, as CmdRead passes them.
void ShowData(Output& out, int address, const Bytes& data, const std::vector<bool>& flags) {
  for (const std::string& line : HexDump(address, data, flags)) out.Say("{}", line);
  out.Doc()["address"] = address;
  out.Doc()["count"] = data.size();
  out.Doc()["data"] = ToHex(data);
}

// --- codes and counters ---

constexpr int kReaderNeedCode = -0xC7;

// known keeps "no counter" apart from "no attempts left", as left is 0 in both. Read left only
// when known is true.
struct Attempts {
  bool known = false;
  int left = 0;
};

std::string Words(const Attempts& a) {
  // This test has to come first: a code without a counter also has left at 0 and would otherwise
  // be called locked.
  if (!a.known) return "this code has no error counter";
  if (a.left == 0) return "no attempts left: the card is locked";
  return fmt::format("{} attempt{} left", a.left, a.left == 1 ? "" : "s");
}

// "code" for the card's own code; "code of selector 11" where the card has several.
std::string CodeName(const CardProfile& card, const CardCode& code) {
  // The test for a null code_option also protects KeyWord, which skips the two dashes by moving
  // that pointer on by 2.
  if (code.key == 0 || card.code_option == nullptr) return "code";
  return fmt::format("code of {} {}", KeyWord(card), code.key);
}

// The code that --selector or --zone names (the card's own code when neither is given),
// checked against the card's codes before anything is sent.
const CardCode& ChosenCode(const CardProfile& card, const Options& o) {
  if (card.present == nullptr)
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no code", card.name));
  // An unset selector is negative and an unset zone is 0, hence the two different tests. --zone 0
  // thus counts as not given and means the card's own code. If both are given, the selector wins.
  const char* given = o.selector >= 0 ? "--selector" : o.zone != 0 ? "--zone" : nullptr;
  if (given != nullptr &&
      (card.code_option == nullptr || std::strcmp(given, card.code_option) != 0)) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} is for the {} card", given, CardsTakingOption(given)));
  }
  int key = given == nullptr ? 0 : o.selector >= 0 ? o.selector : o.zone;
  // Once an option was given, the check above has made sure that it is the one this card takes.
  // What remains is whether the card has that key; if not, CodeKeys puts the valid ones in the
  // message.
  const CardCode* code = FindCode(card, key);
  if (code == nullptr) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} takes {} for a {} card; {} is not one of them", card.code_option,
                     CodeKeys(card), card.name, key));
  }
  return *code;
}

Attempts ReadAttempts(CardSession& s, const CardCode& code) {
  Attempts a;
  // Leaves known at false without asking the card, so callers may use this for every code and tell
  // the cases apart by known.
  if (!HasCounter(code) || s.card.attempts == nullptr) return a;
  a.left = Check(s.card.attempts(s.H(), code.key),
                 code.key == 0
                     ? std::string("reading the error counter")
                     : fmt::format("reading the error counter of the {}", CodeName(s.card, code)));
  a.known = true;
  return a;
}

// Presents a code after the counter check; says what is left either way. A code the card
// takes only after another one is preceded by that one, in this session: the reader powers
// the card up when the tool selects its type, so nothing presented by an earlier run counts.
void PresentCode(CardSession& s, const CardCode& code, bool force, Output& out, Secrets& secrets) {
  const CardProfile& card = s.card;
  // A negative after means that no other code has to come first. Otherwise the key it names must
  // be in the card's list, as the result of FindCode is dereferenced unchecked. The recursion also
  // fixes the order in which secrets are asked for: the earlier code first, then this one. If the
  // earlier code fails, the exception ends the whole chain.
  if (code.after >= 0) PresentCode(s, *FindCode(card, code.after), force, out, secrets);
  const std::string name = CodeName(card, code);
  Attempts before = ReadAttempts(s, code);
  // Both counter checks come before the secret is asked for, so a locked card or a last attempt
  // without --force ends with nothing presented for this code. Codes without a counter pass, since
  // nothing is known of their attempts.
  if (before.known && before.left == 0) {
    Fail(kExitCode, "CARD_LOCKED",
         fmt::format("the card is locked: the error counter of its {} has no attempts left, so "
                     "it can be presented no more",
                     name));
  }
  if (before.known && before.left == 1 && !force) {
    Fail(kExitCode, "LAST_ATTEMPT",
         "only 1 attempt is left, and a wrong code now locks the card for good; make sure of "
         "the code, then run again with --force");
  }
  // Asks for exactly code.length bytes.
  Bytes secret = secrets.NextHex(name, code.length);
  int result = 0;
  {
    // The inner block ends right after the call, so the secret is wiped before the counter is read
    // and messages are built, and also if something throws. result is declared outside because it
    // is needed later.
    const WipeOnExit wipe(secret);
    result = card.present(s.H(), code.key, secret.data());
  }
  Attempts after = before.known ? ReadAttempts(s, code) : Attempts{};
  out.Doc()["attempts_left"] = after.known ? nlohmann::json(after.left) : nlohmann::json();
  // A counter that fell decides the matter, whatever the call returned. With 3 attempts before and
  // 2 after, the code is reported as wrong even if result is not negative.
  bool lost = after.known && after.left < before.left;
  if (lost) {
    out.Doc()["accepted"] = false;
    std::string why = result < 0 ? Explain(result) : "the card did not accept the code";
    Fail(kExitCode, "WRONG_CODE", fmt::format("{}; {}", why, Words(after)), result);
  }
  // Reached only when no attempt was seen to be lost. This result gets its own message because the
  // remedy is another code first, not a different value for this one.
  if (result == kReaderNeedCode) {
    Fail(kExitCode, "READER_NEED_CODE",
         fmt::format("presenting the {}: {} ({}): the card takes this code only after another "
                     "of its codes, in the same session",
                     name, Describe(result).name, result),
         result);
  }
  // Other negative results end here. For a code without a counter this is where a wrong code
  // shows, as there are no attempts to compare.
  Check(result, "presenting the " + name);
  out.Doc()["accepted"] = true;
  out.Say("{} accepted; {}", name, Words(after));
}

// --present: the card's own code, presented again in this session before the command.
void PresentIfAsked(CardSession& s, const Options& o, Output& out) {
  // Commands call this after the session is open and before their first access to the memory. It
  // takes the code with key 0, so a row that has present set must list that key as well.
  if (!o.present) return;
  if (s.card.present == nullptr)
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no code", s.card.name));
  Secrets secrets(o.code_file);
  PresentCode(s, *FindCode(s.card, 0), o.force, out, secrets);
}

Bytes Pkcs7Pad(Bytes data) {
  // The remainder is subtracted from 8, so pad lies between 1 and 8 and is never 0. 13 bytes get
  // three bytes of 03, while 16 bytes get a full block of eight 08. Because something is added
  // even to whole blocks, the unpadding in CmdCipher can rely on the last byte.
  std::size_t pad = 8 - data.size() % 8;
  data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
  return data;
}

}  // namespace

// --- the subcommands ---

void CmdStatus(const Options& o, Output& out) {
  // Uses the Reader alone and not a CardSession, because a status poll needs no card type.
  Reader reader(o.port, o.device);
  int r = 0;
  {
    // A port where nothing answers takes the poll three tries of 5 s each.
    const WaitNotice notice(reader.Where());
    WaitForCard(reader, o);
    // Polls again even after a successful wait, since without --wait no poll has taken place yet.
    // A card pulled out in between is reported as missing, which is an ordinary answer here and no
    // failure.
    r = IC_Status(reader.Handle());
  }
  out.Doc()["port"] = reader.Where();
  out.Doc()["status"] = r;
  if (r == 1) {
    out.Doc()["card"] = true;
    out.Say("reader on {} answers: a card is inserted", reader.Where());
  } else if (r == 0) {
    out.Doc()["card"] = false;
    out.Say("reader on {} answers: no card inserted", reader.Where());
  } else if (r == IC_ERR_FAIL) {
    // Singled out from the other errors because an unexpected answer suggests the wrong device or
    // speed, which the general text from Check would not tell.
    Fail(kExitRefused, "IC_ERR_FAIL",
         fmt::format("IC_ERR_FAIL (-1): the reader on {} answered the status poll with a byte it "
                     "should not; is this a reader of this kind, at 9600 baud?",
                     reader.Where()),
         r);
  } else {
    Check(r, "polling the reader's status");
  }
}

void CmdRead(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 0xFFFFFF);
  int count = ParseNumber(o.count, "COUNT", 1, 32767);
  const CardProfile& card = CardOf(o);
  // The option checks stand before the session, so a mistake in them is reported without opening
  // the port or waiting for a card.
  CheckRange(card, address, count);
  CheckStdio(o, false);
  CardSession s(o, card);
  Bytes data;
  {
    Progress progress(out, "reading", static_cast<std::size_t>(count));
    data = ReadMemory(s, address, count, progress);
  }
  if (!o.out.empty()) {
    WriteFile(o.out, data);
    // With --out - the bytes themselves are on standard output, and a line of text there would
    // become part of them.
    if (!IsStdio(o.out)) out.Say("{} bytes from {} written to {}", count, address, o.out);
    out.Doc()["address"] = address;
    out.Doc()["count"] = count;
    out.Doc()["file"] = o.out;
    return;
  }
  ShowData(out, address, data, {});
}

void CmdDump(const Options& o, Output& out) {
  const CardProfile& card = CardOf(o);
  // --size replaces the row's size and may exceed it, which matters for types that come larger.
  // The upper bound is 32767 * 16 = 524272 bytes.
  int size = o.size.empty() ? card.size : ParseNumber(o.size, "--size", 1, 32767 * 16);
  CheckStdio(o, false);
  CardSession s(o, card);
  Bytes data;
  {
    Progress progress(out, "reading", static_cast<std::size_t>(size));
    data = ReadMemory(s, 0, size, progress);
  }
  // Flags are read before anything is written out, so a failure here leaves no output file behind.
  // Passing size keeps them within the dumped range when --size is small.
  std::vector<bool> flags = ReadFlags(s, size);
  out.Doc()["card"] = s.card.name;
  if (!o.out.empty()) {
    WriteFile(o.out, data);
    if (!IsStdio(o.out)) out.Say("{} card: {} bytes written to {}", s.card.name, size, o.out);
    out.Doc()["count"] = size;
    out.Doc()["file"] = o.out;
  } else {
    out.Say("{} card, {} bytes{}", s.card.name, size,
            flags.empty() ? ""
                          : fmt::format("; * marks a protected byte (flags of bytes 0 to {})",
                                        flags.size() - 1));
    ShowData(out, 0, data, flags);
  }
  // The key is left out when no flags were read, which lets a reader of the JSON tell "no flags"
  // from an empty list, meaning flags but no protected byte.
  if (!flags.empty()) out.Doc()["protected"] = Protected(flags);
}

void CmdWrite(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 0xFFFFFF);
  // The two tests are equal when both options are missing and when both are given, so one
  // comparison refuses both mistakes.
  if (o.hex.empty() == o.in.empty()) {
    Fail(kExitUsage, "USAGE", "give the bytes to write with --hex TEXT or --in FILE (one of them)");
  }
  // The code comes from standard input only when --present is given without --code-file; only then
  // does it compete with --in -.
  CheckStdio(o, o.present && o.code_file.empty());
  Bytes data = o.in.empty() ? HexDataOrFail(o.hex) : ReadFile(o.in);
  if (data.empty()) Fail(kExitUsage, "USAGE", "nothing to write: the data is empty");
  // Tested before the size is narrowed to an int further down.
  if (data.size() > 32767) Fail(kExitUsage, "USAGE", "at most 32767 bytes per write");
  const CardProfile& card = CardOf(o);
  if (!Writable(card)) {
    Fail(kExitUsage, "USAGE",
         fmt::format("the {} counter is changed with deduct or personalise, not write", card.name));
  }
  int count = static_cast<int>(data.size());
  CheckRange(card, address, count);
  CardSession s(o, card);
  PresentIfAsked(s, o, out);
  try {
    Progress progress(out, "writing", data.size());
    WriteMemory(s, address, data, progress);
  } catch (const Failure& f) {
    // Only a refused write can be explained by protection flags. Other failures, such as a lost
    // connection, are thrown on unchanged.
    if (f.Code() != IC_ERR_WRITE) throw;
    const std::vector<int> locked = ProtectedIn(s, address, count);
    // ProtectedIn swallows its own failures and then returns an empty list, so the bare throw here
    // passes on the original write failure and not a later one.
    if (locked.empty()) throw;
    out.Doc()["protected"] = locked;
    FailProtected(locked, address, count);
  }
  // The library compares what the reader reports back; read the card again to be sure.
  Bytes back;
  {
    Progress progress(out, "verifying", data.size());
    back = ReadMemory(s, address, count, progress);
  }
  // ReadMemory returns as many bytes as were asked for, so back is as long as data and mismatch
  // cannot run past its end.
  auto diff = std::mismatch(data.begin(), data.end(), back.begin());
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  if (diff.first != data.end()) {
    // The offset of the first difference turned into a card address: when the third byte of a
    // write at 32 differs, at is 32 + 2 = 34. Later differences are not reported.
    auto at = address + static_cast<int>(diff.first - data.begin());
    out.Doc()["verified"] = false;
    // Flags are consulted again because the write call can succeed although protected bytes kept
    // their values. Only if none are found does the general message follow, with its question
    // about the code.
    const std::vector<int> locked = ProtectedIn(s, address, count);
    if (!locked.empty()) {
      out.Doc()["protected"] = locked;
      FailProtected(locked, address, count);
    }
    Fail(kExitWrite, "VERIFY",
         fmt::format("the card holds {:02X} at {} where {:02X} was written; is the byte "
                     "protected, or must the code be presented first?",
                     *diff.second, at, *diff.first));
  }
  out.Doc()["verified"] = true;
  out.Say("wrote {} bytes at {}; read back and verified", count, address);
}

void CmdErase(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 0xFFFFFF);
  int count = ParseNumber(o.count, "COUNT", 1, 32767);
  const CardProfile& card = CardOf(o);
  if (!Writable(card)) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card is not erased; see personalise", card.name));
  }
  CheckRange(card, address, count);
  if (std::optional<std::string> refusal = EraseRefusal(card, address, count)) {
    Fail(kExitUsage, "USAGE", *refusal);
  }
  CardSession s(o, card);
  PresentIfAsked(s, o, out);
  // A card with its own erase command gets the whole range in one call, which EraseRefusal has
  // found to fit. The others are filled with FF through WriteMemory, piece by piece and with
  // progress.
  if (card.erase != nullptr) {
    Check(card.erase(s.H(), address, count), fmt::format("erasing {} bytes at {}", count, address));
  } else {
    Progress progress(out, "erasing", static_cast<std::size_t>(count));
    WriteMemory(s, address, Bytes(static_cast<std::size_t>(count), 0xFF), progress);
  }
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  out.Say("erased {} bytes at {} (now FF)", count, address);
}

void CmdProtect(const Options& o, Output& out) {
  // These bounds fit the largest flagged area in the table, 1024 bytes; the check against
  // card.flagged narrows them to the card at hand. On an sle4442 card with 32 flags, address 30
  // takes a count of 2 but not of 3.
  int address = ParseNumber(o.address, "ADDR", 0, 1023);
  int count = ParseNumber(o.count, "COUNT", 1, 1024);
  const CardProfile& card = CardOf(o);
  if (card.protect == nullptr) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no protection flags", card.name));
  }
  if (address + count > card.flagged) {
    Fail(kExitUsage, "USAGE",
         fmt::format("a {} card has protection flags for bytes 0 to {} only", card.name,
                     card.flagged - 1));
  }
  // Asked for only after the range has proved valid, and still before the reader is opened, so a
  // run without --yes changes nothing.
  if (!o.yes) {
    Fail(kExitUsage, "USAGE",
         "protecting bytes cannot be undone: they keep their present values for good; add --yes");
  }
  CardSession s(o, card);
  PresentIfAsked(s, o, out);
  // Bytes are protected with the values they hold now.
  Progress none(out, "", 0);
  // The protect call is given data along with the addresses, so the present values are read in the
  // same session right before it.
  Bytes data = ReadMemory(s, address, count, none);
  Check(card.protect(s.H(), address, count, data.data()),
        fmt::format("protecting {} bytes at {}", count, address));
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  out.Say("protected {} bytes at {} with their present values", count, address);
}

void CmdCode(const Options& o, Output& out) {
  const CardProfile& card = CardOf(o);
  // Code, action and card are matched before the session, so an unsuitable request uses up no
  // attempt.
  const CardCode& code = ChosenCode(card, o);
  bool change = o.code_action == "change";
  if (change && card.change == nullptr) {
    Fail(kExitUsage, "USAGE", fmt::format("the {} card's code cannot be changed", card.name));
  }
  Secrets secrets(o.code_file);
  CardSession s(o, card);
  out.Doc()["card"] = card.name;
  out.Doc()["action"] = o.code_action;
  // The present code must be accepted first; PresentCode throws if it is not, so the change below
  // is not reached with a wrong one. For a plain presentation the command ends after this.
  PresentCode(s, code, o.force, out, secrets);
  if (!change) return;
  // The new code is asked for only once the old one was accepted, and has the same length.
  Bytes fresh = secrets.NextHex("new " + CodeName(card, code), code.length, true);
  int r = 0;
  {
    const WipeOnExit wipe(fresh);
    r = card.change(s.H(), code.key, fresh.data());
  }
  Check(r, "changing the " + CodeName(card, code));
  out.Doc()["changed"] = true;
  out.Say("code changed; present the new code from now on");
}

void CmdCounter(const Options& o, Output& out) {
  const CardProfile& card = CardOf(o);
  if (card.attempts == nullptr && !card.value_counter) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no error counter", card.name));
  }
  // Null here means that no single code was asked for. The pointer leads into the card's own list
  // and not to a temporary, as ChosenCode returns a reference. The 4406 skips the lookup because
  // its counter byte belongs to no code.
  const CardCode* chosen = card.value_counter || o.selector < 0 ? nullptr : &ChosenCode(card, o);
  if (chosen != nullptr && !HasCounter(*chosen)) {
    Fail(kExitUsage, "USAGE",
         fmt::format("the {} of a {} card has no error counter", CodeName(card, *chosen),
                     card.name));
  }
  CardSession s(o, card);
  out.Doc()["card"] = card.name;
  if (card.value_counter) {
    int bits = Check(IC_ReadCount_4406(s.H()), "reading the counter byte");
    out.Doc()["count"] = bits;
    out.Say("counter byte at 9: {} of 8 bits set", bits);
    return;
  }
  // A card with several counted codes: all of them, unless one is asked for.
  const auto counted = [&] {
    return std::count_if(card.codes.begin(), card.codes.end(),
                         [](const CardCode& c) { return HasCounter(c); });
  };
  // One counted code, or a chosen one, falls through to the single answer below. With several,
  // each is read in turn, and attempts_left becomes a JSON object keyed by the code's key instead
  // of a plain number.
  if (chosen == nullptr && counted() > 1) {
    nlohmann::json all = nlohmann::json::object();
    for (const CardCode& code : card.codes) {
      if (!HasCounter(code)) continue;
      Attempts a = ReadAttempts(s, code);
      all[std::to_string(code.key)] = a.left;
      out.Say("{} {:2}: {}", KeyWord(card), code.key, Words(a));
    }
    out.Doc()["attempts_left"] = all;
    return;
  }
  // The fallback is the code with key 0, which must be in the card's list, as it is dereferenced
  // without a test.
  Attempts a = ReadAttempts(s, chosen != nullptr ? *chosen : *FindCode(card, 0));
  out.Doc()["attempts_left"] = a.left;
  out.Doc()["locked"] = a.left == 0;
  out.Say("{}", Words(a));
}

namespace {

int ReadValue(CardSession& s) {
  int r = IC_RValue(s.H());
  // Only -255 to -1 are errors. A value above 32767 can arrive as a negative 16-bit number: 37448
  // comes as -28088, and the cast below turns it back into 37448. As 16-bit values the error range
  // would be 65281 to 65535, more than a card can hold, so the two cannot be confused. Check is
  // unsuitable here, as it would take such values for failures.
  if (r >= -255 && r <= -1) ThrowResult(r, "reading the value");
  return static_cast<std::uint16_t>(r);
}

// The counter card's row, checked before the reader is opened.
const CardProfile& NeedValueCounter(const Options& o) {
  const CardProfile& card = CardOf(o);
  if (!card.value_counter) {
    Fail(kExitUsage, "USAGE", "this command is for the 4406 counter card: --card 4406");
  }
  return card;
}

}  // namespace

void CmdValue(const Options& o, Output& out) {
  // NeedValueCounter runs while the constructor's arguments are evaluated, hence before the port
  // is opened.
  CardSession s(o, NeedValueCounter(o));
  int value = ReadValue(s);
  out.Doc()["value"] = value;
  out.Say("value: {}", value);
}

// The 4406 card holds at most 37448 (every bit of its five stages set); clearing its fuse bit
// takes the 4096 of stage 0's first bit (the library's counter arithmetic says both);
// IC_DEValue deducts at most 32767 in one call.
constexpr int kMostValue = cards::counter4406::kMaxValue;
// 37448 - 4096 = 33352, the largest value that CmdPersonalise accepts.
constexpr int kMostPersonalised = kMostValue - cards::counter4406::kWeights[0];
constexpr int kMostInOneDeduction = 32767;

void CmdDeduct(const Options& o, Output& out) {
  int amount = ParseNumber(o.amount, "AMOUNT", 0, kMostValue, "the most a 4406 card holds");
  CardSession s(o, NeedValueCounter(o));
  int before = ReadValue(s);
  // Checked here and not left to the library, because a large amount is deducted in two parts and
  // the first could succeed before the second is refused.
  if (amount > before) {
    out.Doc()["value"] = before;
    Fail(kExitRefused, "BALANCE",
         fmt::format("the card holds {}, less than {}; nothing deducted", before, amount));
  }
  // Above 32767, two deductions; the value was checked first, so the second finds enough.
  int done = 0;
  // The body runs at least once, so an amount of 0 still makes one call with 0. The largest
  // amount, 37448, is deducted as 32767 and then 4681.
  do {
    const int part = std::min(amount - done, kMostInOneDeduction);
    try {
      Check(IC_DEValue(s.H(), part), fmt::format("deducting {}", part));
    } catch (const Failure& f) {
      // If the first part fails, the failure goes on unchanged. After that, part of the amount is
      // already gone and cannot be put back, so the new failure keeps the exit code, name and
      // result but adds how much was taken; repeating the full command would deduct too much.
      if (done == 0) throw;
      throw Failure(f.ExitCode(), f.Name(), f.Code(),
                    fmt::format("{}; {} of the {} had been deducted before: run zelmar value "
                                "before deducting the rest",
                                f.what(), done, amount));
    }
    done += part;
  } while (done < amount);
  int after = ReadValue(s);
  out.Doc()["before"] = before;
  out.Doc()["amount"] = amount;
  out.Doc()["value"] = after;
  out.Say("deducted {}: value {} -> {}", amount, before, after);
  // The JSON fields are set before this check, so the values read are in the document even when
  // they do not agree.
  if (after != before - amount) {
    Fail(kExitWrite, "VERIFY",
         fmt::format("the card now holds {}, not {}", after, before - amount));
  }
}

void CmdPersonalise(const Options& o, Output& out) {
  int value = ParseNumber(o.value, "VALUE", 0, kMostPersonalised,
                          "clearing the fuse bit takes 4096 of a new card's 37448");
  const CardProfile& card = NeedValueCounter(o);
  if (!o.yes) {
    Fail(kExitUsage, "USAGE",
         "personalising clears the card's fuse bit and cannot be undone; add --yes");
  }
  CardSession s(o, card);
  const int r = IC_Fuse_4406(s.H(), value);
  // Handled ahead of the general Check, because here the result says something about the card's
  // balance and not about the form of the argument, which ParseNumber has already limited.
  if (r == IC_ERR_PARAM) {
    // The library read the card and found the value out of its reach; say what it holds.
    const int held = ReadValue(s);
    out.Doc()["value"] = held;
    Fail(kExitRefused, "BALANCE",
         fmt::format("the card holds {}, and a counter only goes down: it cannot be left at {} "
                     "(at most what it holds once the fuse bit is clear); nothing was written",
                     held, value),
         r);
  }
  Check(r, fmt::format("personalising with {}", value));
  int after = ReadValue(s);
  out.Doc()["value"] = after;
  out.Say("fuse cleared; value {}", after);
  // The fuse is already cleared at this point, so a difference can only be reported, not undone.
  if (after != value)
    Fail(kExitWrite, "VERIFY", fmt::format("the card holds {}, not {}", after, value));
}

void CmdCipher(const Options& o, Output& out, bool encrypt) {
  if (o.in.empty() || o.out.empty()) Fail(kExitUsage, "USAGE", "give --in FILE and --out FILE");
  CheckStdio(o, o.key_file.empty());
  Bytes data = ReadFile(o.in);
  // Padding comes before the length check, so padded data passes it whatever its original size.
  if (encrypt && o.pad) data = Pkcs7Pad(std::move(data));
  if (data.size() % 8 != 0) {
    // Ciphertext always comes in whole blocks: padding it again could not restore anything.
    Fail(kExitUsage, "USAGE",
         encrypt ? fmt::format("{} holds {} bytes, not a multiple of 8 (DES works in 8-byte "
                               "blocks); use --pad to pad it",
                               o.in, data.size())
                 : fmt::format("{} holds {} bytes, not a multiple of 8: DES output comes in "
                               "whole 8-byte blocks, so this is not a whole encrypted file "
                               "(cut short, or not encrypted)",
                               o.in, data.size()));
  }
  // The key is asked for only after the input was read and its length accepted.
  Secrets secrets(o.key_file);
  {
    Bytes key = secrets.NextHex("DES key", 8);
    const WipeOnExit wipe(key);
    auto fn = encrypt ? IC_Encrypt : IC_Decrypt;
    constexpr std::size_t kPiece = 65528;  // the largest multiple of 8 a call takes
    // Pieces start at multiples of 8, so no block is split between two calls. 100000 bytes go as
    // 65528 and 34472. Empty input makes no call at all.
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      int n = static_cast<int>(std::min(kPiece, data.size() - at));
      // Input and output are the same memory, so after a failure data is partly converted; the
      // exception keeps it from being written out.
      int r = fn(key.data(), data.data() + at, n, data.data() + at);
      if (r < 0) ThrowResult(r, encrypt ? "encrypting" : "decrypting");
    }
  }
  if (!encrypt && o.pad) {
    // The last byte tells how many to remove. back() on an empty vector is undefined, so empty
    // data gives 0, which the next line rejects.
    std::size_t pad = data.empty() ? 0 : data.back();
    bool ok = pad >= 1 && pad <= 8 && pad <= data.size();
    // Every byte of the padding must hold its length: an ending of 05 03 03 03 is valid and loses
    // three bytes, whereas 03 05 03 is refused.
    for (std::size_t i = 0; ok && i < pad; ++i) ok = data[data.size() - 1 - i] == pad;
    if (!ok) {
      Fail(kExitUsage, "USAGE",
           "the decrypted data does not end in padding: a wrong key, or it was not encrypted "
           "with --pad");
    }
    data.resize(data.size() - pad);
  }
  // Written only after the padding was checked, so a key found wrong there neither creates nor
  // overwrites the output file.
  WriteFile(o.out, data);
  out.Doc()["bytes"] = data.size();
  out.Doc()["file"] = o.out;
  if (!IsStdio(o.out))
    out.Say("{} {} bytes into {}", encrypt ? "encrypted" : "decrypted", data.size(), o.out);
}

void CmdCodes(const Options&, Output& out) {
  int n = 0;
  const CodeInfo* table = CodeTable(&n);
  nlohmann::json list = nlohmann::json::array();
  out.Say("The library's results (code, exit code of the tool):");
  for (int i = 0; i < n; ++i) {
    out.Say("{:<22} {:>5}  exit {:>2}  {}", table[i].name, table[i].code, table[i].exit,
            table[i].sentence);
    list.push_back({{"name", table[i].name},
                    {"code", table[i].code},
                    {"exit", table[i].exit},
                    {"message", table[i].sentence}});
  }
  // One line stands for the whole family of reader status results, with -0xFF as a sample to fetch
  // their shared exit code and sentence. It appears in the text only and is not added to the JSON
  // list.
  out.Say("{:<22} {:>5}  exit {:>2}  {}", "READER_STATUS_0xNN", "", Describe(-0xFF).exit,
          Describe(-0xFF).sentence);
  // n is used again and now holds the length of this second table, so the first loop must be
  // finished by here.
  const ToolFailureInfo* own = ToolFailureTable(&n);
  out.Say("");
  out.Say("The tool's own failures (no library code):");
  for (int i = 0; i < n; ++i) {
    out.Say("{:<22} {:>5}  exit {:>2}  {}", own[i].name, "", own[i].exit, own[i].meaning);
    // These failures have no library number: the JSON gets null and the text an empty column,
    // which keeps both parts of the list in the same shape.
    list.push_back({{"name", own[i].name},
                    {"code", nullptr},
                    {"exit", own[i].exit},
                    {"message", own[i].meaning}});
  }
  out.Doc()["codes"] = list;
}

}  // namespace zelmar::tool
