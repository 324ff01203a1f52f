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
};

}  // namespace

const CodeInfo* CodeTable(int* count) {
  *count = static_cast<int>(std::size(kCodes));
  return kCodes;
}

CodeInfo Describe(int code) {
  for (const CodeInfo& info : kCodes) {
    if (info.code == code) return info;
  }
  return {code, "READER_STATUS",
          "the reader reported a status of its own for this command; check the card type "
          "(--card) and the reader's documentation",
          kExitRefused};
}

std::string Explain(int code) {
  CodeInfo info = Describe(code);
  if (std::string(info.name) == "READER_STATUS") {
    return fmt::format("READER_STATUS_0x{:02X} ({}): {}", -code & 0xFF, code, info.sentence);
  }
  return fmt::format("{} ({}): {}", info.name, code, info.sentence);
}

void ThrowResult(int code, const std::string& what) {
  CodeInfo info = Describe(code);
  throw Failure(info.exit, info.name, code, fmt::format("{}: {}", what, Explain(code)));
}

void Fail(int exit_code, const std::string& name, const std::string& message, int code) {
  throw Failure(exit_code, name, code, message);
}

}  // namespace zelmar::tool
