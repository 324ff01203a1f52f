// zelmar-reader: the software card reader on a pseudo-terminal. Prints the terminal's path on
// the first line of standard output, then serves one card until SIGINT or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "reader/card_models.h"
#include "reader/image.h"
#include "reader/pty_server.h"
#include "reader/reader.h"
#include "zelmar32.h"

namespace {

// Builds one card, from an image file or a type name, puts it in a reader armed with the faults
// asked for, and serves it on a pseudo-terminal until this flag is set. Everything after the
// signal setup runs on one thread: the server's loop calls an idle callback between turns, which
// turns standard input lines into commands that change the same reader. Signals and the `quit`
// word both only set the flag, so each way out passes through the final save, the counts and the
// removal of the link.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

using namespace zelmar::reader;

// The match is exact, and `step` is left as it was when no name fits.
bool ParseStep(const std::string& name, Step& step) {
  static const std::pair<const char*, Step> kSteps[] = {{"go-ahead", Step::kGoAhead},
                                                        {"acceptance", Step::kAcceptance},
                                                        {"ready", Step::kReady},
                                                        {"response", Step::kResponse},
                                                        {"status", Step::kStatusAnswer}};
  for (const auto& [text, value] : kSteps) {
    if (name == text) {
      step = value;
      return true;
    }
  }
  return false;
}

// "STEP:MS" or "STEP:MS:TIMES".
bool ApplyDelay(Faults& faults, const std::string& setting) {
  // "ready:20:3" splits into "ready", "20" and "3". With "ready:20" the third getline finds
  // nothing and leaves `times` empty, which selects the delay that never runs out.
  std::stringstream in(setting);
  std::string step, ms, times;
  std::getline(in, step, ':');
  std::getline(in, ms, ':');
  std::getline(in, times, ':');
  Step s{};
  if (!ParseStep(step, s) || ms.empty()) return false;
  // stoull and stoi throw for text with no number and for one out of range; both become a plain
  // false, so a bad setting ends neither a session nor start-up with an exception. Milliseconds
  // become the reader's microseconds: 20 gives 20000.
  try {
    faults.Delay(s, std::stoull(ms) * 1000,
                 times.empty() ? FaultSwitch::kAlways : std::stoi(times));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Zero is the value of an option that was not given, so it must leave the switch untouched. A
// negative count passes through, which --silent needs for its -1.
void Arm(FaultSwitch& fault, int times) {
  if (times != 0) fault.Next(times);
}

void PrintTrace(const TraceEvent& e, bool showCodes) {
  std::string bytes;
  for (std::size_t i = 0; i < e.bytes.size(); ++i) {
    char hex[4];
    // `secret` may be shorter than `bytes`; a byte past its end counts as not secret. The mask is
    // two characters wide like the hex it replaces, so the number and position of bytes still
    // show.
    const bool masked = !showCodes && i < e.secret.size() && e.secret[i];
    std::snprintf(hex, sizeof hex, "%02X", e.bytes[i]);
    if (!bytes.empty()) bytes += ' ';
    bytes += masked ? "**" : hex;
  }
  const char* direction = e.kind == TraceEvent::Kind::kHost     ? "host  ->"
                          : e.kind == TraceEvent::Kind::kReader ? "reader <-"
                                                                : "note    ";
  std::string text = e.text;
  // A lone host byte keeps the event's own text; only longer host runs are decoded as frames. The
  // secret marks go along so that the decoded text can mask the same bytes as the hex column.
  if (e.kind == TraceEvent::Kind::kHost && e.bytes.size() > 1)
    text = DescribeFrame(e.bytes, e.secret, showCodes);
  std::printf("%12.3f ms  %-9s %-24s %s\n", static_cast<double>(e.atUs) / 1000.0, direction,
              bytes.c_str(), text.c_str());
  // Standard output is fully buffered when it is a pipe, so without the flush a program following
  // the trace would see it late.
  std::fflush(stdout);
}

// Commands on standard input with --control, one a line. A line the reader cannot follow gets
// an error line on standard output, where the controller reads the answers to `stats`.
struct ControlState {
  std::unique_ptr<Card> removed;  // the card `remove` took out, for `insert`
};

void ControlError(const std::string& line, const std::string& why) {
  std::printf("error %s: %s\n", why.c_str(), line.c_str());
  std::fflush(stdout);
}

// A count after a control word: absent means 1; otherwise a whole number from `least` up.
bool ReadCount(std::stringstream& in, int& n, int least) {
  std::string text;
  // An absent count leaves `n` alone, so the default is whatever the caller put there: 1 for most
  // words, 0 for `tear`.
  if (!(in >> text)) return true;
  std::size_t used = 0;
  try {
    n = std::stoi(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  // stoi stops at the first character it cannot use: "3x" gives 3 with `used` 1, and the size of 2
  // shows that the word was not a whole number.
  return used == text.size() && n >= least;
}

void Control(Reader& reader, ControlState& state, const std::string& line,
             const std::function<void()>& save) {
  std::stringstream in(line);
  std::string word;
  if (!(in >> word)) return;
  int n = 1;
  Faults& f = reader.faults;
  // Reads the count, reports a bad one and arms the switch, in that order, so a bad line changes
  // no fault. The result tells `busy` and `aa` whether to set their answer byte as well.
  const auto counted = [&](FaultSwitch& fault, int least = 0) {
    if (!ReadCount(in, n, least)) {
      ControlError(line, "bad count");
      return false;
    }
    fault.Next(n);
    return true;
  };
  if (word == "nak")
    counted(f.corruptChecksum);
  else if (word == "busy") {
    // `busy` and `aa` share one switch and one answer byte, so the last accepted of the two
    // decides what the reader answers.
    if (counted(f.answerRequest)) f.requestAnswer = 0x82;
  } else if (word == "aa") {
    if (counted(f.answerRequest)) f.requestAnswer = 0xAA;
  } else if (word == "silent")
    counted(f.silent, -1);
  else if (word == "refuse")
    counted(f.refuseFrame);
  else if (word == "drop")
    counted(f.dropByte);
  else if (word == "dup")
    counted(f.duplicateByte);
  else if (word == "short")
    counted(f.shortReply);
  else if (word == "tear") {
    // `tear` alone means 0 bytes, `tear 5` means 5. The number is a position within the write, not
    // a count of writes; the word arms one write.
    int k = 0;
    if (!ReadCount(in, k, 0)) return ControlError(line, "bad byte count");
    f.tearAfter = static_cast<std::size_t>(k);
    f.tearWrite.Next(1);
  } else if (word == "delay") {
    std::string setting;
    in >> setting;
    // With no argument `setting` stays empty, and ApplyDelay refuses the empty step name.
    if (!ApplyDelay(f, setting)) ControlError(line, "bad delay, STEP:MS[:N]");
  } else if (word == "pace") {
    f.pace = !f.pace;
  } else if (word == "clear") {
    // Replaces the whole fault set, so delays and pacing return to their defaults too. The
    // turnaround and execute times live in `reader.timing` and stay.
    f = Faults{};
  } else if (word == "remove") {
    std::unique_ptr<Card> card = reader.RemoveCard();
    // Assign only when a card came out: storing the null of a second `remove` would destroy the
    // card already held for `insert`.
    if (card)
      state.removed = std::move(card);
    else
      ControlError(line, "no card in the reader");
  } else if (word == "insert") {
    // A card taken out by hand goes first, then one the reader pushed out. Ownership moves here
    // before the checks below, so each branch must place the card somewhere.
    std::unique_ptr<Card> card = state.removed ? std::move(state.removed) : reader.TakeEjected();
    if (reader.GetCard() != nullptr) {
      ControlError(line, "a card is in the reader already");
      // Puts the card back rather than letting it be destroyed on return. A pushed-out card ends
      // up here as well, and the next `insert` finds it.
      state.removed = std::move(card);
    } else if (!card) {
      ControlError(line, "no card to insert: none was removed or pushed out");
    } else {
      reader.InsertCard(std::move(card), false);
    }
  } else if (word == "save") {
    save();
  } else if (word == "quit") {
    // Lines already read after this one still run; the serving loop sees the flag at its next
    // turn.
    gStop = 1;
  } else if (word == "stats") {
    const Counters& c = reader.Stats();
    std::printf("stats requests=%zu frames=%zu refused=%zu responses=%zu naks=%zu lost-acks=%zu\n",
                c.requests, c.frames, c.refused, c.responses, c.naks, c.lostAcks);
    std::fflush(stdout);
  } else
    ControlError(line, "unknown control word");
}

// Sizes a card of this type can have: the EEPROMs take --size (whole pages, 16-bit
// addresses), flash takes --pages; every other card has one size. Empty when all is well.
std::string CheckCardShape(CardType type, const CLI::Option& sizeOption, std::size_t size,
                           const CLI::Option& pagesOption, std::size_t pages) {
  const std::string name = CardTypeName(type);
  const bool eeprom = type == CardType::kEeprom8 || type == CardType::kEeprom32;
  const bool flash = type == CardType::kFlash264;
  // The tests use count(), not the value, so an explicit `--size 0` is told apart from no --size
  // at all.
  if (pagesOption.count() > 0 && !flash) return "--pages is for flash264 cards, not " + name;
  if (sizeOption.count() > 0 && flash) return "a flash264 card is sized by --pages, not --size";
  if (flash && pagesOption.count() > 0 && (pages < 1 || pages > 65536)) {
    return "--pages must be 1 to 65536 (" + std::to_string(pages) + " given)";
  }
  if (sizeOption.count() == 0) return "";
  if (eeprom) {
    const std::size_t page = type == CardType::kEeprom8 ? 8 : 32;
    // For eeprom32, 96 passes as three pages and 100 fails with a remainder of 4. The lower bound
    // is needed for 0, which the remainder test alone would accept.
    if (size < page || size > 65536 || size % page != 0) {
      return "--size of the " + name + " card must be a multiple of " + std::to_string(page) +
             " from " + std::to_string(page) + " to 65536 (" + std::to_string(size) + " given)";
    }
    return "";
  }
  // A throwaway card of the type supplies the size, so there is no second table of sizes to keep
  // in step with the models.
  const std::size_t fixed = MakeCard(type)->memory.size();
  if (size != fixed) {
    return "the " + name + " card holds " + std::to_string(fixed) + " bytes (--size " +
           std::to_string(size) + " given)";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Software card reader on a pseudo-terminal", "zelmar-reader"};
  app.set_version_flag("--version", "zelmar-reader " ZELMAR32_VERSION_STRING);
  std::string cardName, imagePath, savePath, linkPath;
  std::size_t size = 0, pages = 0;
  bool pace = false, trace = false, showCodes = false, noSave = false, noSelect = false,
       control = false, removed = false;
  int nak = 0, busy = 0, aa = 0, silent = 0, refuse = 0, drop = 0, duplicate = 0, shortReplies = 0;
  int tearTimes = 1;
  // -1 means not given, because 0 is a real request: stop the write before its first byte.
  int tear = -1;
  std::size_t bytePosition = 2;
  std::vector<std::string> delays;
  // Taking the defaults from Timing lets both values be assigned unconditionally later without
  // changing an unset one.
  std::uint64_t turnaroundUs = Timing{}.turnaroundUs;
  std::uint64_t executeUs = Timing{}.executeUs;
  app.add_option("--card", cardName, "sle4442|sle4428|102|1604|4406|eeprom8|eeprom32|flash264");
  app.add_option("--image", imagePath, "card image (JSON): loaded when it exists, saved on exit");
  app.add_option("--save", savePath, "save the card image here on exit");
  app.add_flag("--no-save", noSave, "do not save the image on exit");
  // The option pointers are kept because CheckCardShape must know whether each was given, which
  // the parsed number cannot tell.
  const CLI::Option* sizeOption = app.add_option("--size", size, "EEPROM size in bytes");
  const CLI::Option* pagesOption = app.add_option("--pages", pages, "flash pages of 264 bytes");
  app.add_option("--link", linkPath, "keep a symbolic link to the terminal here");
  app.add_flag("--pace", pace, "send every byte at 9600 baud (1/960 s)");
  app.add_option("--turnaround-us", turnaroundUs, "time from a host byte to its answer (us)");
  app.add_option("--execute-us", executeUs, "time from accepting a command to its ready byte (us)");
  double adapterLatencyMs = 0;
  app.add_option("--adapter-latency", adapterLatencyMs,
                 "hold bytes to the host as a USB adapter's latency timer does (ms; FTDI: 16, "
                 "low-latency mode 1)")
      ->check(CLI::Range(0.0, 1000.0));
  app.add_flag("--trace", trace, "print every byte each way, with decoded frames");
  app.add_flag("--show-codes", showCodes, "do not mask codes in the trace");
  app.add_flag("--no-select", noSelect, "start with no card type set (IC_InitType needed)");
  app.add_flag("--control", control, "read fault commands from standard input");
  app.add_flag("--removed", removed,
               "start with the card taken out (`insert` with --control puts it in)");
  app.add_option("--nak", nak, "spoil the checksum of the next N responses")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--busy", busy, "answer the next N request bytes with 0x82")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--go-ahead-aa", aa, "answer the next N request bytes with 0xAA")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--silent", silent, "ignore the next N host bytes (-1: always)")
      ->check(CLI::Range(-1, std::numeric_limits<int>::max()));
  app.add_option("--refuse", refuse, "refuse the next N frames")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--drop", drop, "drop a byte of the next N responses")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--duplicate", duplicate, "send a byte of the next N responses twice")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--short", shortReplies, "cut the data of the next N responses to half")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--byte-position", bytePosition, "which response byte --drop/--duplicate hit");
  app.add_option("--tear", tear, "the next write stops after K bytes (power lost)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  app.add_option("--tear-times", tearTimes, "how many writes --tear hits")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
  app.add_option("--delay", delays,
                 "STEP:MS[:TIMES], STEP go-ahead|acceptance|ready|response|status");
  // Every bad option exits 2, as the other failures before serving do.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  std::unique_ptr<Card> card;
  try {
    // A path with no file yet is not an error: a new card is made, and the path still serves as
    // the place to save it.
    if (!imagePath.empty() && ::access(imagePath.c_str(), F_OK) == 0) {
      card = LoadImageFile(imagePath);
      // An unknown card name gives an empty result, which equals no type, so it is refused here
      // too.
      if (!cardName.empty() && CardTypeFromName(cardName) != card->Type()) {
        std::cerr << "zelmar-reader: " << imagePath << " holds a " << CardTypeName(card->Type())
                  << " card\n";
        return 2;
      }
    } else {
      const auto type = CardTypeFromName(cardName.empty() ? "sle4442" : cardName);
      if (!type) {
        std::cerr << "zelmar-reader: unknown card type " << cardName << "\n";
        return 2;
      }
      const std::string wrong = CheckCardShape(*type, *sizeOption, size, *pagesOption, pages);
      if (!wrong.empty()) {
        std::cerr << "zelmar-reader: " << wrong << "\n";
        return 2;
      }
      card = MakeCard(*type, {size, pages});
    }
  } catch (const std::exception& e) {
    std::cerr << "zelmar-reader: " << e.what() << "\n";
    return 2;
  }

  // The reader owns the card from here on and `card` is null; later code must ask the reader for
  // it.
  Reader reader(std::move(card));
  if (noSelect) reader.SelectType(std::nullopt);
  Faults& f = reader.faults;
  f.pace = pace;
  reader.timing.turnaroundUs = turnaroundUs;
  reader.timing.executeUs = executeUs;
  Arm(f.corruptChecksum, nak);
  // One switch and one byte serve both options, so --busy wins when both are given.
  if (busy != 0) {
    f.requestAnswer = 0x82;
    Arm(f.answerRequest, busy);
  } else if (aa != 0) {
    f.requestAnswer = 0xAA;
    Arm(f.answerRequest, aa);
  }
  Arm(f.silent, silent);
  Arm(f.refuseFrame, refuse);
  Arm(f.dropByte, drop);
  Arm(f.duplicateByte, duplicate);
  Arm(f.shortReply, shortReplies);
  f.bytePosition = bytePosition;
  if (tear >= 0) {
    f.tearAfter = static_cast<std::size_t>(tear);
    Arm(f.tearWrite, tearTimes);
  }
  for (const std::string& d : delays) {
    if (!ApplyDelay(f, d)) {
      std::cerr << "zelmar-reader: bad --delay " << d << "\n";
      return 2;
    }
  }
  if (trace) reader.onTrace = [showCodes](const TraceEvent& e) { PrintTrace(e, showCodes); };

  PtyServer server;
  server.SetAdapterLatency(static_cast<std::uint64_t>(adapterLatencyMs * 1000));
  std::string error;
  if (!server.Open(error)) {
    std::cerr << "zelmar-reader: " << error << "\n";
    return 1;
  }
  // The empty braces leave the flags at zero, without SA_RESTART. A signal ends the server's wait
  // early with EINTR, and the loop then tests the flag.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A controller that closes its end of the output would otherwise kill the process at the next
  // print, before the card is saved.
  std::signal(SIGPIPE, SIG_IGN);

  if (!linkPath.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a stale link to a vanished terminal is still found and
    // replaced. Anything else at the path is kept, and symlink then fails.
    if (::lstat(linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(linkPath.c_str());
    if (::symlink(server.Path().c_str(), linkPath.c_str()) != 0) {
      std::cerr << "zelmar-reader: cannot make the link " << linkPath << "\n";
      return 1;
    }
  }
  // Printed after the link exists, so a program that waits for this line can open either path at
  // once.
  std::printf("%s\n", server.Path().c_str());
  std::fflush(stdout);

  // --save wins even beside --no-save; otherwise --no-save empties the target, and an empty target
  // turns `save` into a no-op.
  const std::string target = !savePath.empty() ? savePath : noSave ? std::string() : imagePath;
  ControlState controlState;
  if (removed) controlState.removed = reader.RemoveCard();
  bool saveFailed = false;  // any failed save (on the control word or at exit) fails the run
  // The card can be in the reader, held after `remove`, or pushed out; looking in all three places
  // saves its state wherever it is. The pointer is only borrowed.
  const auto save = [&] {
    Card* c = reader.GetCard() != nullptr ? reader.GetCard()
              : controlState.removed      ? controlState.removed.get()
                                          : reader.Ejected();
    if (target.empty() || c == nullptr) return;
    try {
      SaveImageFile(*c, target);
    } catch (const std::exception& e) {
      // The error stays here so that a failed `save` word does not end the session; the exit
      // status reports it later.
      std::cerr << "zelmar-reader: " << e.what() << "\n";
      saveFailed = true;
    }
  };

  // Holds a partial line between calls: "bu" from one read and "sy 2\n" from the next make one
  // command.
  std::string pendingLine;
  bool inputOpen = control;
  // The idle callback runs on the serving thread, so a blocking read here would stop the answers
  // to the host.
  if (control) ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  const auto onIdle = [&] {
    if (!inputOpen) return;
    char chunk[256];
    for (;;) {
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      // End of input only stops the reading of commands; the card is served on. A negative result,
      // as when nothing is waiting, leaves the input open for the next call.
      if (n == 0) inputOpen = false;
      if (n <= 0) break;
      pendingLine.append(chunk, static_cast<std::size_t>(n));
    }
    for (std::size_t end; (end = pendingLine.find('\n')) != std::string::npos;) {
      Control(reader, controlState, pendingLine.substr(0, end), save);
      pendingLine.erase(0, end + 1);
    }
  };
  server.Serve(reader, gStop, onIdle);

  save();
  const Counters& stats = reader.Stats();
  // Counts on every exit, for the line benchmark and the end-to-end tests.
  std::fprintf(stderr, "zelmar-reader: bytes from host %llu, to host %llu\n",
               static_cast<unsigned long long>(stats.bytesFromHost),
               static_cast<unsigned long long>(stats.bytesToHost));
  std::fprintf(stderr,
               "zelmar-reader: requests %zu, frames %zu, refused %zu, responses %zu, naks %zu, "
               "lost acks %zu\n",
               stats.requests, stats.frames, stats.refused, stats.responses, stats.naks,
               stats.lostAcks);
  if (!linkPath.empty()) {
    char target2[4096];
    // The link is removed only if it still points to this terminal, since another run may have
    // replaced it. readlink adds no terminating zero, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink(linkPath.c_str(), target2, sizeof target2 - 1);
    if (n > 0 && std::string(target2, static_cast<std::size_t>(n)) == server.Path())
      ::unlink(linkPath.c_str());
  }
  return saveFailed ? 1 : 0;
}
