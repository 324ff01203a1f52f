#include "zelmar/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "zelmar/library.h"
#include "zelmar/numbers.h"
#include "zelmar/results.h"
#include "zelmar/secrets.h"

namespace zelmar::tool {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFlashPage = 264;

int ParseNumber(const std::string& text, const std::string& what, long min, long max) {
  const std::optional<long> value = ParseDecimalOrHex(text);
  if (!value || *value < min || *value > max) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} must be a number from {} to {} (decimal, or hex as 0x..); got '{}'",
                     what, min, max, text));
  }
  return static_cast<int>(*value);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(kExitFile, "FILE", fmt::format("cannot read {}", path));
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) Fail(kExitFile, "FILE", fmt::format("cannot write {}", path));
}

Bytes ParseHexData(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      Fail(kExitUsage, "USAGE", fmt::format("--hex takes hex digits only; '{}' is not one", c));
    }
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) {
    Fail(kExitUsage, "USAGE", "--hex needs an even number of hex digits, two per byte");
  }
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A command that needs the card: opens the reader and selects the card type first.
struct CardSession {
  explicit CardSession(const Options& o)
      : card(o.card.empty() ? NoCard() : FindCard(o.card)), reader(o.port, o.device) {
    reader.SelectCard(card);
  }
  static const Card& NoCard() {
    Fail(kExitUsage, "USAGE", "this command needs the card type: --card " + CardNames());
  }
  ReaderHandle H() const { return reader.Handle(); }
  bool Is(const char* name) const { return std::string(card.name) == name; }

  const Card& card;
  Reader reader;
};

void CheckRange(const CardSession& s, int address, int count) {
  if (count < 1) Fail(kExitUsage, "USAGE", "the count must be at least 1");
  if (static_cast<long>(address) + count > s.card.size && !s.Is("flash264") &&
      !s.Is("eeprom8") && !s.Is("eeprom32")) {
    Fail(kExitUsage, "USAGE", fmt::format("{} to {} is past the end of a {} card ({} bytes)",
                                          address, address + count - 1, s.card.name, s.card.size));
  }
}

// Reads in pieces of one reader command each, so that progress can be shown.
Bytes ReadMemory(CardSession& s, int address, int count, Progress& progress) {
  Bytes data(static_cast<std::size_t>(count));
  int done = 0;
  while (done < count) {
    int at = address + done;
    if (s.Is("flash264")) {
      int page = at / kFlashPage, offset = at % kFlashPage;
      int n = std::min(count - done, kFlashPage - offset);
      Check(IC_DirectRead(s.H(), page, offset, n, data.data() + done),
            fmt::format("reading {} bytes at page {} offset {}", n, page, offset));
      done += n;
    } else {
      int n = std::min(count - done, 256);
      Check(IC_Read(s.H(), at, n, data.data() + done),
            fmt::format("reading {} bytes at {}", n, at));
      done += n;
    }
    progress.Update(static_cast<std::size_t>(done));
  }
  return data;
}

void WriteMemory(CardSession& s, int address, const Bytes& data, Progress& progress) {
  int count = static_cast<int>(data.size());
  int done = 0;
  while (done < count) {
    int at = address + done;
    const std::uint8_t* p = data.data() + done;
    int n;
    if (s.Is("flash264")) {
      int page = at / kFlashPage, offset = at % kFlashPage;
      n = std::min(count - done, kFlashPage - offset);
      Check(IC_DirectWrite(s.H(), page, offset, n, p),
            fmt::format("writing {} bytes at page {} offset {}", n, page, offset));
    } else if (s.Is("eeprom8") || s.Is("eeprom32")) {
      // Pieces end on 256-byte boundaries, which are page boundaries too.
      n = std::min(count - done, 256 - at % 256);
      auto fn = s.Is("eeprom8") ? IC_Write24 : IC_Write64;
      Check(fn(s.H(), at, n, p), fmt::format("writing {} bytes at {}", n, at));
    } else {
      n = std::min(count - done, 250);
      Check(IC_Write(s.H(), at, n, p), fmt::format("writing {} bytes at {}", n, at));
    }
    done += n;
    progress.Update(static_cast<std::size_t>(done));
  }
}

// Protection flags of bytes [0, n) where the card has them; empty where it has none.
std::vector<bool> ReadFlags(CardSession& s, int n) {
  std::vector<bool> flags;
  if (s.Is("sle4442")) {
    int count = std::min(n, 32);
    Bytes raw(32);
    Check(IC_ReadProtection(s.H(), 0, count, raw.data()), "reading protection flags");
    for (int i = 0; i < count; ++i) flags.push_back(raw[static_cast<std::size_t>(i)] != 0);
  } else if (s.Is("sle4428")) {
    // The read with flags carries an 8-bit address: it reaches the first 256 bytes.
    int reach = std::min(n, 256);
    for (int at = 0; at < reach; at += 128) {
      int count = std::min(128, reach - at);
      Bytes raw(static_cast<std::size_t>(2 * count));
      Check(IC_ReadWithProtection(s.H(), at, count, raw.data()),
            fmt::format("reading protection flags at {}", at));
      for (int i = 0; i < count; ++i) flags.push_back(raw[static_cast<std::size_t>(count + i)] != '0');
    }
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

void ShowData(Output& out, int address, const Bytes& data, const std::vector<bool>& flags) {
  for (const std::string& line : HexDump(address, data, flags)) out.Say("{}", line);
  out.Doc()["address"] = address;
  out.Doc()["count"] = data.size();
  out.Doc()["data"] = ToHex(data);
}

// --- codes and counters ---

struct Attempts {
  bool known = false;
  int left = 0;
};

std::string Words(const Attempts& a) {
  if (!a.known) return "this code has no error counter";
  if (a.left == 0) return "no attempts left: the card is locked";
  return fmt::format("{} attempt{} left", a.left, a.left == 1 ? "" : "s");
}

int Selector1604(const Options& o) { return o.selector < 0 ? 0 : o.selector; }

Attempts ReadAttempts(CardSession& s, const Options& o) {
  Attempts a;
  if (s.Is("sle4442")) {
    a.left = Check(IC_ReadCount_SLE4442(s.H()), "reading the error counter");
  } else if (s.Is("sle4428")) {
    a.left = Check(IC_ReadCount_SLE4428(s.H()), "reading the error counter");
  } else if (s.Is("102")) {
    a.left = Check(IC_ReadCount_102(s.H()), "reading the error counter");
  } else if (s.Is("1604")) {
    int sel = Selector1604(o);
    static constexpr int kWithCounter[] = {0, 1, 11, 12, 13, 14};
    if (std::find(std::begin(kWithCounter), std::end(kWithCounter), sel) == std::end(kWithCounter)) {
      return a;
    }
    a.left = Check(IC_ReadCount_1604(s.H(), sel),
                   fmt::format("reading the error counter of selector {}", sel));
  } else {
    return a;
  }
  a.known = true;
  return a;
}

int CodeBytes(const CardSession& s, const Options& o) {
  if (s.Is("102")) return o.zone == 1 ? 6 : o.zone == 2 ? 4 : 2;
  return s.card.code_bytes;
}

int Present(CardSession& s, const Options& o, const Bytes& code) {
  const std::uint8_t* c = code.data();
  if (s.Is("sle4442")) return IC_CheckPass_SLE4442(s.H(), c);
  if (s.Is("sle4428")) return IC_CheckPass_SLE4428(s.H(), c);
  if (s.Is("102")) {
    return o.zone == 0 ? IC_CheckPass_102(s.H(), c)
                       : IC_CheckAZPass_102(s.H(), o.zone, c);
  }
  if (s.Is("1604")) return IC_CheckPass_1604(s.H(), Selector1604(o), c);
  return IC_CheckPass_4406(s.H(), c);
}

int Change(CardSession& s, const Options& o, const Bytes& code) {
  const std::uint8_t* c = code.data();
  if (s.Is("sle4442")) return IC_ChangePass_SLE4442(s.H(), c);
  if (s.Is("sle4428")) return IC_ChangePass_SLE4428(s.H(), c);
  if (s.Is("102")) {
    return o.zone == 0 ? IC_ChangePass_102(s.H(), c)
                       : IC_ChangeAZPass_102(s.H(), o.zone, c);
  }
  return IC_ChangePass_1604(s.H(), Selector1604(o), c);
}

// Presents the current code after the counter check; says what is left either way.
void PresentCode(CardSession& s, const Options& o, Output& out, Secrets& secrets) {
  Attempts before = ReadAttempts(s, o);
  if (before.known && before.left == 0) {
    Fail(kExitCode, "CARD_LOCKED",
         "the card is locked: its error counter has no attempts left, so no code can be "
         "presented any more");
  }
  if (before.known && before.left == 1 && !o.force) {
    Fail(kExitCode, "LAST_ATTEMPT",
         "only 1 attempt is left, and a wrong code now locks the card for good; make sure of "
         "the code, then run again with --force");
  }
  Bytes code = secrets.NextHex("code", CodeBytes(s, o));
  int result = 0;
  {
    const WipeOnExit wipe(code);
    result = Present(s, o, code);
  }
  Attempts after = before.known ? ReadAttempts(s, o) : Attempts{};
  out.Doc()["attempts_left"] = after.known ? nlohmann::json(after.left) : nlohmann::json();
  bool lost = after.known && after.left < before.left;
  if (lost) {
    out.Doc()["accepted"] = false;
    std::string why = result < 0 ? Explain(result) : "the card did not accept the code";
    Fail(kExitCode, "WRONG_CODE", fmt::format("{}; {}", why, Words(after)), result);
  }
  Check(result, "presenting the code");
  out.Doc()["accepted"] = true;
  out.Say("code accepted; {}", Words(after));
}

// --present: the reader powers the card up when the tool selects its type, so a code
// presented by an earlier run no longer counts; present it again in this session.
void PresentIfAsked(CardSession& s, const Options& o, Output& out) {
  if (!o.present) return;
  if (s.card.code_bytes == 0) Fail(kExitUsage, "USAGE", fmt::format("a {} card has no code", s.card.name));
  Secrets secrets(o.code_file);
  PresentCode(s, o, out, secrets);
}

Bytes Pkcs7Pad(Bytes data) {
  std::size_t pad = 8 - data.size() % 8;
  data.insert(data.end(), pad, static_cast<std::uint8_t>(pad));
  return data;
}

}  // namespace

// --- the subcommands ---

void CmdStatus(const Options& o, Output& out) {
  Reader reader(o.port, o.device);
  int r = IC_Status(reader.Handle());
  out.Doc()["port"] = reader.Where();
  out.Doc()["status"] = r;
  if (r == 1) {
    out.Doc()["card"] = true;
    out.Say("reader on {} answers: a card is inserted", reader.Where());
  } else if (r == 0) {
    out.Doc()["card"] = false;
    out.Say("reader on {} answers: no card inserted", reader.Where());
  } else if (r == IC_ERR_FAIL) {
    Fail(kExitRefused, "IC_ERR_FAIL",
         fmt::format("IC_ERR_FAIL (-1): the reader on {} answered the status poll with a byte it "
                     "should not; is this a reader of this kind, at 9600 baud?", reader.Where()),
         r);
  } else {
    Check(r, "polling the reader's status");
  }
}

void CmdRead(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 0xFFFFFF);
  int count = ParseNumber(o.count, "COUNT", 1, 32767);
  CardSession s(o);
  CheckRange(s, address, count);
  Bytes data;
  {
    Progress progress(out, "reading", static_cast<std::size_t>(count));
    data = ReadMemory(s, address, count, progress);
  }
  if (!o.out.empty()) {
    WriteFile(o.out, data);
    out.Say("{} bytes from {} written to {}", count, address, o.out);
    out.Doc()["address"] = address;
    out.Doc()["count"] = count;
    out.Doc()["file"] = o.out;
    return;
  }
  ShowData(out, address, data, {});
}

void CmdDump(const Options& o, Output& out) {
  CardSession s(o);
  int size = o.size.empty() ? s.card.size : ParseNumber(o.size, "--size", 1, 32767 * 16);
  Bytes data;
  {
    Progress progress(out, "reading", static_cast<std::size_t>(size));
    data = ReadMemory(s, 0, size, progress);
  }
  std::vector<bool> flags = ReadFlags(s, size);
  out.Doc()["card"] = s.card.name;
  if (!o.out.empty()) {
    WriteFile(o.out, data);
    out.Say("{} card: {} bytes written to {}", s.card.name, size, o.out);
    out.Doc()["count"] = size;
    out.Doc()["file"] = o.out;
  } else {
    out.Say("{} card, {} bytes{}", s.card.name, size,
            flags.empty() ? "" : fmt::format("; * marks a protected byte (flags of bytes 0 to {})",
                                             flags.size() - 1));
    ShowData(out, 0, data, flags);
  }
  if (!flags.empty()) out.Doc()["protected"] = Protected(flags);
}

void CmdWrite(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 0xFFFFFF);
  if (o.hex.empty() == o.in.empty()) {
    Fail(kExitUsage, "USAGE", "give the bytes to write with --hex TEXT or --in FILE (one of them)");
  }
  Bytes data = o.in.empty() ? ParseHexData(o.hex) : ReadFile(o.in);
  if (data.empty()) Fail(kExitUsage, "USAGE", "nothing to write: the data is empty");
  if (data.size() > 32767) Fail(kExitUsage, "USAGE", "at most 32767 bytes per write");
  CardSession s(o);
  if (s.Is("4406")) {
    Fail(kExitUsage, "USAGE", "the 4406 counter is changed with deduct or personalise, not write");
  }
  int count = static_cast<int>(data.size());
  CheckRange(s, address, count);
  PresentIfAsked(s, o, out);
  {
    Progress progress(out, "writing", data.size());
    WriteMemory(s, address, data, progress);
  }
  // The library compares what the reader reports back; read the card again to be sure.
  Bytes back;
  {
    Progress progress(out, "verifying", data.size());
    back = ReadMemory(s, address, count, progress);
  }
  auto diff = std::mismatch(data.begin(), data.end(), back.begin());
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  if (diff.first != data.end()) {
    auto at = address + static_cast<int>(diff.first - data.begin());
    out.Doc()["verified"] = false;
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
  CardSession s(o);
  if (s.Is("4406")) Fail(kExitUsage, "USAGE", "a 4406 card is not erased; see personalise");
  CheckRange(s, address, count);
  PresentIfAsked(s, o, out);
  if (s.Is("102")) {
    Check(IC_Erase_102(s.H(), address, count),
          fmt::format("erasing {} bytes at {}", count, address));
  } else {
    Progress progress(out, "erasing", static_cast<std::size_t>(count));
    WriteMemory(s, address, Bytes(static_cast<std::size_t>(count), 0xFF), progress);
  }
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  out.Say("erased {} bytes at {} (now FF)", count, address);
}

void CmdProtect(const Options& o, Output& out) {
  int address = ParseNumber(o.address, "ADDR", 0, 1023);
  int count = ParseNumber(o.count, "COUNT", 1, 1024);
  CardSession s(o);
  if (s.card.flagged == 0) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no protection flags", s.card.name));
  }
  if (address + count > s.card.flagged) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has protection flags for bytes 0 to {} only",
                                          s.card.name, s.card.flagged - 1));
  }
  if (!o.yes) {
    Fail(kExitUsage, "USAGE",
         "protecting bytes cannot be undone: they keep their present values for good; add --yes");
  }
  PresentIfAsked(s, o, out);
  // Bytes are protected with the values they hold now.
  Progress none(out, "", 0);
  Bytes data = ReadMemory(s, address, count, none);
  if (s.Is("sle4442")) {
    Check(IC_WriteProtection(s.H(), address, count, data.data()),
          fmt::format("protecting {} bytes at {}", count, address));
  } else {
    Check(IC_WriteWithProtection(s.H(), address, count, data.data()),
          fmt::format("protecting {} bytes at {}", count, address));
  }
  out.Doc()["address"] = address;
  out.Doc()["count"] = count;
  out.Say("protected {} bytes at {} with their present values", count, address);
}

void CmdCode(const Options& o, Output& out) {
  CardSession s(o);
  if (s.card.code_bytes == 0) {
    Fail(kExitUsage, "USAGE", fmt::format("a {} card has no code", s.card.name));
  }
  if (o.zone != 0 && !s.Is("102")) Fail(kExitUsage, "USAGE", "--zone is for the 102 card");
  if (o.selector >= 0 && !s.Is("1604")) Fail(kExitUsage, "USAGE", "--selector is for the 1604 card");
  bool change = o.code_action == "change";
  if (change && s.Is("4406")) Fail(kExitUsage, "USAGE", "the 4406 card's code cannot be changed");
  out.Doc()["card"] = s.card.name;
  out.Doc()["action"] = o.code_action;
  Secrets secrets(o.code_file);
  PresentCode(s, o, out, secrets);
  if (!change) return;
  Bytes fresh = secrets.NextHex("new code", CodeBytes(s, o), true);
  int r = 0;
  {
    const WipeOnExit wipe(fresh);
    r = Change(s, o, fresh);
  }
  Check(r, "changing the code");
  out.Doc()["changed"] = true;
  out.Say("code changed; present the new code from now on");
}

void CmdCounter(const Options& o, Output& out) {
  CardSession s(o);
  out.Doc()["card"] = s.card.name;
  if (s.Is("4406")) {
    int bits = Check(IC_ReadCount_4406(s.H()), "reading the counter byte");
    out.Doc()["count"] = bits;
    out.Say("counter byte at 9: {} of 8 bits set", bits);
    return;
  }
  if (s.card.attempts == 0) Fail(kExitUsage, "USAGE", fmt::format("a {} card has no error counter", s.card.name));
  if (s.Is("1604") && o.selector < 0) {
    nlohmann::json all = nlohmann::json::object();
    for (int sel : {0, 1, 11, 12, 13, 14}) {
      Options one = o;
      one.selector = sel;
      Attempts a = ReadAttempts(s, one);
      all[std::to_string(sel)] = a.left;
      out.Say("selector {:2}: {}", sel, Words(a));
    }
    out.Doc()["attempts_left"] = all;
    return;
  }
  Attempts a = ReadAttempts(s, o);
  if (!a.known) Fail(kExitUsage, "USAGE", fmt::format("selector {} has no error counter", o.selector));
  out.Doc()["attempts_left"] = a.left;
  out.Doc()["locked"] = a.left == 0;
  out.Say("{}", Words(a));
}

namespace {

int ReadValue(CardSession& s) {
  int r = IC_RValue(s.H());
  if (r >= -255 && r <= -1) ThrowResult(r, "reading the value");
  return static_cast<std::uint16_t>(r);
}

CardSession& Need4406(CardSession& s) {
  if (!s.Is("4406")) Fail(kExitUsage, "USAGE", "this command is for the 4406 counter card: --card 4406");
  return s;
}

}  // namespace

void CmdValue(const Options& o, Output& out) {
  CardSession s(o);
  int value = ReadValue(Need4406(s));
  out.Doc()["value"] = value;
  out.Say("value: {}", value);
}

void CmdDeduct(const Options& o, Output& out) {
  int amount = ParseNumber(o.amount, "AMOUNT", 0, 32767);
  CardSession s(o);
  int before = ReadValue(Need4406(s));
  if (amount > before) {
    out.Doc()["value"] = before;
    Fail(kExitRefused, "BALANCE", fmt::format("the card holds {}, less than {}; nothing deducted",
                                              before, amount));
  }
  Check(IC_DEValue(s.H(), amount), fmt::format("deducting {}", amount));
  int after = ReadValue(s);
  out.Doc()["before"] = before;
  out.Doc()["amount"] = amount;
  out.Doc()["value"] = after;
  out.Say("deducted {}: value {} -> {}", amount, before, after);
  if (after != before - amount) {
    Fail(kExitWrite, "VERIFY", fmt::format("the card now holds {}, not {}", after, before - amount));
  }
}

void CmdPersonalise(const Options& o, Output& out) {
  int value = ParseNumber(o.value, "VALUE", 0, 32767);
  CardSession s(o);
  Need4406(s);
  if (!o.yes) {
    Fail(kExitUsage, "USAGE",
         "personalising clears the card's fuse bit and cannot be undone; add --yes");
  }
  Check(IC_Fuse_4406(s.H(), value), fmt::format("personalising with {}", value));
  int after = ReadValue(s);
  out.Doc()["value"] = after;
  out.Say("fuse cleared; value {}", after);
  if (after != value) Fail(kExitWrite, "VERIFY", fmt::format("the card holds {}, not {}", after, value));
}

void CmdCipher(const Options& o, Output& out, bool encrypt) {
  if (o.in.empty() || o.out.empty()) Fail(kExitUsage, "USAGE", "give --in FILE and --out FILE");
  Bytes data = ReadFile(o.in);
  if (encrypt && o.pad) data = Pkcs7Pad(std::move(data));
  if (data.size() % 8 != 0) {
    Fail(kExitUsage, "USAGE",
         fmt::format("{} holds {} bytes, not a multiple of 8 (DES works in 8-byte blocks); use "
                     "--pad to pad it",
                     o.in, data.size()));
  }
  Secrets secrets(o.key_file);
  {
    Bytes key = secrets.NextHex("DES key", 8);
    const WipeOnExit wipe(key);
    auto fn = encrypt ? IC_Encrypt : IC_Decrypt;
    constexpr std::size_t kPiece = 65528;  // the largest multiple of 8 a call takes
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      int n = static_cast<int>(std::min(kPiece, data.size() - at));
      int r = fn(key.data(), data.data() + at, n, data.data() + at);
      if (r < 0) ThrowResult(r, encrypt ? "encrypting" : "decrypting");
    }
  }
  if (!encrypt && o.pad) {
    std::size_t pad = data.empty() ? 0 : data.back();
    bool ok = pad >= 1 && pad <= 8 && pad <= data.size();
    for (std::size_t i = 0; ok && i < pad; ++i) ok = data[data.size() - 1 - i] == pad;
    if (!ok) {
      Fail(kExitUsage, "USAGE",
           "the decrypted data does not end in padding: a wrong key, or it was not encrypted "
           "with --pad");
    }
    data.resize(data.size() - pad);
  }
  WriteFile(o.out, data);
  out.Doc()["bytes"] = data.size();
  out.Doc()["file"] = o.out;
  out.Say("{} {} bytes into {}", encrypt ? "encrypted" : "decrypted", data.size(), o.out);
}

void CmdCodes(const Options&, Output& out) {
  int n = 0;
  const CodeInfo* table = CodeTable(&n);
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    out.Say("{:<15} {:>5}  exit {:>2}  {}", table[i].name, table[i].code, table[i].exit,
            table[i].sentence);
    list.push_back({{"name", table[i].name}, {"code", table[i].code}, {"exit", table[i].exit},
                    {"message", table[i].sentence}});
  }
  out.Doc()["codes"] = list;
}

}  // namespace zelmar::tool
