#include "zelmar/results.h"

#include <fmt/format.h>

#include <iterator>

namespace zelmar::tool {
namespace {

// kCodes and kOtherStatus, made from exports/results.tsv, which the Python package reads too.
#include "zelmar/results_table.inc"

}  // namespace

const CodeInfo* CodeTable(int* count) {
  *count = static_cast<int>(std::size(kCodes));
  return kCodes;
}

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
