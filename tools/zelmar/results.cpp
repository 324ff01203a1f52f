/*
 * Turns numeric results into a name, a sentence and an exit code, and throws them as a Failure.
 * Describe looks a code up in one constant table and makes a generic entry when it is not there;
 * Explain and ThrowResult build on it, so the printed text and the exit code come from the same
 * entry. Fail skips the table for errors that the tool finds itself. Nothing here changes shared
 * state, and the thrown Failure carries all that is needed to print it.
 */
#include "zelmar/results.h"

#include <fmt/format.h>

#include <iterator>

#include "include/zelmar32.h"

namespace zelmar::tool {
namespace {

// The library's own codes first, then the status bytes the software reader (and readers like
// it) send, negated, as the library passes them on.
constexpr CodeInfo kCodes[] = {
    {IC_ERR_FAIL, "IC_ERR_FAIL",
     "the reader or the card refused the command; check the card type (--card) and that the "
     "card is inserted",
     kExitRefused},
    {IC_ERR_READ, "IC_ERR_READ",
     "reading from the port failed; was the reader unplugged, or is this not a serial port?",
     kExitLine},
    {IC_ERR_WRITE, "IC_ERR_WRITE",
     "a write to the port failed, or the card did not keep the bytes written; check for "
     "protected bytes and whether the card's code must be presented first",
     kExitWrite},
    {IC_ERR_LENGTH, "IC_ERR_LENGTH",
     "the reader's answer had the wrong length or it kept asking the tool to wait; try again, "
     "and check the card type (--card)",
     kExitLine},
    {IC_ERR_TIMEOUT, "IC_ERR_TIMEOUT",
     "the reader did not answer within the time limit; is it powered and on this port?",
     kExitTimeout},
    {IC_ERR_PARAM, "IC_ERR_PARAM",
     "the library refused the arguments before sending anything; check address, count and "
     "value against the card's size",
     kExitUsage},
    // Refusal bytes: the frame itself was unusable.
    {-0xE1, "READER_BAD_CHECKSUM", "the reader received the command with a wrong checksum; is the line noisy, or is another program using the port?", kExitLine},
    {-0xE2, "READER_BAD_LENGTH", "the reader received a command of the wrong length; try again, and check the line", kExitLine},
    {-0xE3, "READER_UNKNOWN_COMMAND", "the reader does not know this command; is it a reader of this kind?", kExitRefused},
    {-0xE4, "READER_REFUSED", "the reader refused the command; try again", kExitRefused},
    // Status bytes: the command reached the card, which could not carry it out.
    {-0xC1, "READER_NO_CARD", "there is no card in the reader; insert one, chip first and up", kExitRefused},
    {-0xC2, "READER_WRONG_TYPE", "the reader is set to another card type; check --card against the card inserted", kExitRefused},
    {-0xC3, "READER_NOT_SUPPORTED", "this card has no such command; check --card against the card inserted", kExitRefused},
    {-0xC4, "READER_BAD_ADDRESS", "the address or count lies outside the card; check the card's size", kExitUsage},
    {-0xC5, "READER_WRONG_CODE", "the card did not accept the code, and one attempt is spent", kExitCode},
    {-0xC6, "READER_LOCKED", "the card is locked: no attempts are left, and it will not take a code again", kExitCode},
    {-0xC7, "READER_NEED_CODE", "the card wants its code presented first; add --present (the code is asked for, read from stdin or from --code-file)", kExitCode},
    {-0xC8, "READER_POWER_LOST", "the card lost power during the write; what it stored so far stays; check the card's seat and read it again", kExitWrite},
    {-0xC9, "READER_BAD_PARAMETER", "the reader refused a parameter (card type, code length or fuse byte)", kExitRefused},
};

}  // namespace

// count is written without a check and must not be null. The caller gets a pointer to static
// storage: it stays valid for the whole run and must not be freed.
const CodeInfo* CodeTable(int* count) {
  *count = static_cast<int>(std::size(kCodes));
  return kCodes;
}

// Scans in table order and returns the first match, so a code entered twice would use its earlier
// line. Pass only failed results: 0 or a positive number is not in the table and would come back
// as a reader status.
CodeInfo Describe(int code) {
  for (const CodeInfo& info : kCodes) {
    if (info.code == code) return info;
  }
  // Keeps the code that was asked for, so the number is still shown to the user, and files it
  // under exit code 6.
  return {code, "READER_STATUS",
          "the reader reported a status of its own for this command; check the card type "
          "(--card) and the reader's documentation",
          kExitRefused};
}

std::string Explain(int code) {
  CodeInfo info = Describe(code);
  // Compared as std::string because == on two const char* would compare addresses, not text. This
  // is how the generic entry is told from the table's own.
  if (std::string(info.name) == "READER_STATUS") {
    // The minus applies before the mask, which gives back the byte the reader sent: -208 becomes
    // 208, printed as READER_STATUS_0xD0 (-208).
    return fmt::format("READER_STATUS_0x{:02X} ({}): {}", -code & 0xFF, code, info.sentence);
  }
  return fmt::format("{} ({}): {}", info.name, code, info.sentence);
}

// The message is the failed step followed by the explanation. For an unlisted status, Name() is
// the plain READER_STATUS; the byte appears in the message and in Code().
void ThrowResult(int code, const std::string& what) {
  CodeInfo info = Describe(code);
  throw Failure(info.exit, info.name, code, fmt::format("{}: {}", what, Explain(code)));
}

// Uses the message as given, with no lookup. code defaults to 0 in the header, which marks a
// failure without a library result behind it.
void Fail(int exit_code, const std::string& name, const std::string& message, int code) {
  throw Failure(exit_code, name, code, message);
}

}  // namespace zelmar::tool
