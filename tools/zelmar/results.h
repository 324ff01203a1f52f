// What the tool tells a user about a failure: the code's name, its number, one plain sentence,
// and the exit code of its class. One table serves the tool and the demo.
#pragma once

#include <stdexcept>
#include <string>

namespace zelmar::tool {

// Exit codes, one per class of failure (documented in `zelmar --help` and the README).
enum Exit : int {
  kExitOk = 0,
  kExitInternal = 1,  // unexpected failure inside the tool
  kExitUsage = 2,     // bad arguments or options, or the library refused them (IC_ERR_PARAM)
  kExitPort = 3,      // the port or device could not be opened
  kExitTimeout = 4,   // the reader did not answer in time (IC_ERR_TIMEOUT)
  kExitLine = 5,      // the line failed or garbled the exchange (IC_ERR_READ, IC_ERR_LENGTH)
  kExitRefused = 6,   // the reader or the card refused (IC_ERR_FAIL, a reader status byte)
  kExitWrite = 7,     // a write did not hold: the bytes read back differ (IC_ERR_WRITE)
  kExitCode = 8,      // wrong code, card locked, or last attempt kept back without --force
  kExitFile = 9,      // a file could not be read or written
};

struct CodeInfo {
  int code;              // the IcResult
  const char* name;      // IC_ERR_TIMEOUT, or the reader's name for a status byte
  const char* sentence;  // what happened and what to try
  int exit;
};

// The entry for a negative result; status bytes the table does not know get a generic one.
CodeInfo Describe(int code);

// "IC_ERR_TIMEOUT (-132): the reader did not answer ...; is it powered and on this port?"
std::string Explain(int code);

// A failure on its way to main: the message to print and the exit code.
class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& name, int code, const std::string& message)
      : std::runtime_error(message), exit_(exit_code), name_(name), code_(code) {}
  int ExitCode() const { return exit_; }
  const std::string& Name() const { return name_; }
  int Code() const { return code_; }

 private:
  int exit_;
  std::string name_;
  int code_;
};

// A failed library call: `what` says which step, e.g. "reading 16 bytes at 0".
[[noreturn]] void ThrowResult(int code, const std::string& what);
// A failure of the tool's own (usage, file, code guard): no library code behind it.
[[noreturn]] void Fail(int exit_code, const std::string& name, const std::string& message,
                       int code = 0);

// All table entries, for `zelmar codes` and the tests.
const CodeInfo* CodeTable(int* count);

// The failures the tool finds itself (no library code behind them): name, meaning, exit.
struct ToolFailureInfo {
  const char* name;
  const char* meaning;
  int exit;
};
const ToolFailureInfo* ToolFailureTable(int* count);

}  // namespace zelmar::tool
