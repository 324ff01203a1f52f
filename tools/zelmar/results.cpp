/*
 * Turns a result code into a table entry, a printable line or a thrown Failure. Describe does the
 * lookup, Explain formats what it finds, and ThrowResult puts the failed step in front of that
 * text and takes the exit code from the same entry. Fail bypasses the lookup: its callers pass
 * name and exit code themselves, so these must be kept in step with kToolFailures by hand.
 */
#include "zelmar/results.h"

#include <fmt/format.h>

#include <iterator>

namespace zelmar::tool {
namespace {

// kCodes and kOtherStatus, made from exports/results.tsv, which the Python package reads too.
#include "zelmar/results_table.inc"

// Every name the tool's own failures carry; `zelmar codes` lists them after the library's.
constexpr ToolFailureInfo kToolFailures[] = {
    {"USAGE", "the command line is wrong: an unknown command or option, a missing or bad argument",
     kExitUsage},
    {"PORT_UNAVAILABLE", "the port or device could not be opened; the message says why", kExitPort},
    {"BALANCE", "a 4406 deduction larger than the card's value: nothing was deducted",
     kExitRefused},
    {"NO_CARD", "no card was inserted within the time --wait gave", kExitRefused},
    {"VERIFY", "the card, read back, holds other bytes than were written", kExitWrite},
    {"PROTECTED", "a write met protected bytes, which keep their values for good", kExitWrite},
    {"WRONG_CODE", "the card did not accept the code; an attempt is spent", kExitCode},
    {"CARD_LOCKED", "the error counter has no attempts left: the code is not presented", kExitCode},
    {"LAST_ATTEMPT", "one attempt is left: the code is presented only with --force", kExitCode},
    {"FILE", "a file could not be read or written", kExitFile},
    {"READER", "the demo's software reader did not start", kExitInternal},
    {"INTERNAL", "an unexpected failure inside the tool", kExitInternal},
};

}  // namespace

const ToolFailureInfo* ToolFailureTable(int* count) {
  *count = static_cast<int>(std::size(kToolFailures));
  return kToolFailures;
}

const CodeInfo* CodeTable(int* count) {
  *count = static_cast<int>(std::size(kCodes));
  return kCodes;
}

// Scans in table order, so the first of two entries with the same code wins. The result is a copy,
// which lets the fallback below carry the caller's code while kOtherStatus stays as it is.
CodeInfo Describe(int code) {
  for (const CodeInfo& info : kCodes) {
    if (info.code == code) return info;
  }
  CodeInfo other = kOtherStatus;
  other.code = code;
  return other;
}

std::string Explain(int code) {
  CodeInfo info = Describe(code);
  // Compared as a std::string because == on two char pointers would compare addresses. The minus
  // applies before the mask: -21 becomes 21 and prints as READER_STATUS_0x15 (-21).
  if (std::string(info.name) == "READER_STATUS") {
    return fmt::format("READER_STATUS_0x{:02X} ({}): {}", -code & 0xFF, code, info.sentence);
  }
  return fmt::format("{} ({}): {}", info.name, code, info.sentence);
}

void ThrowResult(int code, const std::string& what) {
  CodeInfo info = Describe(code);
  // The Failure carries the plain table name; the hex suffix Explain may add appears in the
  // message alone.
  throw Failure(info.exit, info.name, code, fmt::format("{}: {}", what, Explain(code)));
}

void Fail(int exit_code, const std::string& name, const std::string& message, int code) {
  throw Failure(exit_code, name, code, message);
}

}  // namespace zelmar::tool
