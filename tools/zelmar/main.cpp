// zelmar: find out what is on a card, whether the reader answers, and why a call failed.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "src/serial/trace_file.h"
#include "zelmar/commands.h"
#include "zelmar/library.h"
#include "zelmar/numbers.h"
#include "zelmar/platform.h"
#include "zelmar/ports.h"
#include "zelmar/results.h"
#include "zelmar32.h"

namespace zelmar::tool {
namespace {

constexpr const char* kExitCodes = R"(Exit codes:
   0  success
   1  unexpected failure inside the tool
   2  bad arguments or options (also IC_ERR_PARAM)
   3  the port or device could not be opened
   4  the reader did not answer in time (IC_ERR_TIMEOUT)
   5  the line failed or garbled an exchange (IC_ERR_READ, IC_ERR_LENGTH)
   6  the reader or the card refused (IC_ERR_FAIL, a reader status byte)
   7  a write did not hold: the bytes read back differ (IC_ERR_WRITE)
   8  wrong code, card locked, or the last attempt kept back (see --force)
   9  a file could not be read or written
Codes and keys are never taken from the command line: they are asked for without echo on a
terminal, read from standard input (one per line), or from --code-file / --key-file.)";

// CLI11 reads integers with base 0, where a leading zero means octal; the tool's rule is
// decimal, or hex as 0x.. . Rewritten to plain decimal before CLI11 converts it.
const CLI::Validator kDecimalOrHex(
    [](std::string& text) -> std::string {
      const std::optional<long> value = ParseDecimalOrHex(text);
      if (!value) return "a number, decimal or hex as 0x..; got '" + text + "'";
      // The text is changed in place, and the empty return tells CLI11 it was accepted: "010" goes
      // on as "10" and "0x10" as "16". A return that is not empty is the error message.
      text = std::to_string(*value);
      return {};
    },
    "NUMBER");

// With json the failure is reported twice, as an object on stdout and as a line on stderr. doc is
// taken by value and may already hold what a command gathered before it failed; "ok" and "error"
// are added beside that.
void PrintFailure(const Failure& f, bool json, nlohmann::json doc = nlohmann::json::object()) {
  if (json) {
    doc["ok"] = false;
    // A failure the tool found itself has no library code behind it: null, never 0.
    nlohmann::json code = f.Code() == 0 ? nlohmann::json(nullptr) : nlohmann::json(f.Code());
    doc["error"] = {
        {"name", f.Name()}, {"code", code}, {"message", f.what()}, {"exit", f.ExitCode()}};
    fmt::print("{}\n", doc.dump(2));
    // Flushed before the stderr line is written, so the object comes first when both streams go to
    // the same place.
    std::fflush(stdout);
  }
  fmt::print(stderr, "zelmar: {}\n", f.what());
}

// The first word that is not a global option or its value: the command the user asked for.
std::optional<std::string> CommandWord(const std::vector<std::string>& args) {
  // Must name the global options that take a value, in both spellings. One left out would have its
  // value taken for the command: in "--port COM3 status" the loop skips COM3 only because --port
  // is listed. The form "--port=COM3" is a single word and is passed over further down for its
  // leading dash.
  static const std::vector<std::string> kTakeValue = {"--port", "-p", "--device", "-d",
                                                      "--card", "-c", "--trace",  "--wait"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // After "--" the next word counts as the command even when it begins with a dash.
    if (a == "--") return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    if (std::find(kTakeValue.begin(), kTakeValue.end(), a) != kTakeValue.end()) {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  return std::nullopt;
}

}  // namespace

// Declares the options, looks up the command word, parses, sets up the trace and only then runs
// the command; the return value is the process exit code. Parsing runs no command: a subcommand's
// callback just stores the function to call in run, or sets demo, so a usage error anywhere on the
// line is reported before a command starts. args must hold the program name at index 0, since the
// code below steps over it without a test.
int RunCommandLine(const std::vector<std::string>& args) {
  Options o;
  CLI::App app{"zelmar: read, write and check memory cards through a ZELMAR32 card reader.",
               "zelmar"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  // Lets global options stand behind the command, as in "zelmar status --port COM3". Subcommands
  // copy this setting when they are created, so it has to come before the first add_subcommand.
  app.fallthrough();
  app.add_option("-p,--port", o.port,
                 "serial port: COM1 to COM256, or the number IC_InitComm takes (2 = COM3)");
  app.add_option("-d,--device", o.device,
                 "serial device path (Linux): /dev/ttyUSB0, a pseudo-terminal; or tcp://host:port, "
                 "a reader's line served by ser2net");
  std::string trace;
  app.add_option("--trace", trace, "write every byte each way to FILE (or stderr), codes masked")
      ->type_name("FILE");
  app.add_option("-c,--card", o.card, "card type: " + CardNames());
  app.add_flag("-j,--json", o.json, "machine-readable output: one JSON object on stdout");
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose,
               "show the line traffic on stderr, codes masked (--trace stderr)");
  app.add_flag("-q,--quiet", o.quiet, "print nothing on success: the exit code tells");
  app.add_option("--wait", o.wait_seconds,
                 "wait up to SECONDS (0 to 3600) for a card to be inserted before the command")
      ->type_name("SECONDS")
      ->check(CLI::Range(0, 3600));
  app.set_version_flag("-V,--version", "zelmar " ZELMAR32_VERSION_STRING);

  std::function<void(Output&)> run;
  // Adds a subcommand whose callback hands fn over to run. fn is captured by value because the
  // parameter is gone once sub returns, while run lives until the end of RunCommandLine and can be
  // captured by reference. The functions passed in refer to o, which the parser has filled by the
  // time run is called.
  auto sub = [&](const char* name, const char* help, std::function<void(Output&)> fn) {
    CLI::App* cmd = app.add_subcommand(name, help);
    cmd->callback([&run, fn] { run = fn; });
    return cmd;
  };

  sub("status", "poll the reader: does it answer, is a card inserted",
      [&](Output& out) { CmdStatus(o, out); });

  CLI::App* read = sub("read", "read COUNT bytes at ADDR, shown as hex and ASCII",
                       [&](Output& out) { CmdRead(o, out); });
  // Several subcommands bind the same fields of o. They do not clash, because one subcommand is
  // accepted per call.
  read->add_option("ADDR", o.address, "first address (decimal, or hex as 0x..)")->required();
  // Positional arguments are filled in the order they are added, so COUNT has to follow ADDR here
  // and in the subcommands below.
  read->add_option("COUNT", o.count, "number of bytes")->required();
  read->add_option("--out", o.out,
                   "write the raw bytes to this file instead (- for standard output)");

  CLI::App* dump = sub("dump", "read the whole card, with protection flags where it has them",
                       [&](Output& out) { CmdDump(o, out); });
  dump->add_option("--out", o.out,
                   "write the raw bytes to this file instead (- for standard output)");
  dump->add_option("--size", o.size, "bytes to read (default: the card type's size)");

  CLI::App* write = sub("write", "write bytes at ADDR and verify them by reading back",
                        [&](Output& out) { CmdWrite(o, out); });
  write->add_option("ADDR", o.address, "first address")->required();
  write->add_flag("--present", o.present,
                  "present the card's code first (asked for, or from stdin)");
  write->add_option("--code-file", o.code_file, "file with the code, for --present");
  write->add_flag("--force", o.force, "present the code even when only one attempt is left");
  // The parser accepts --hex and --in together or neither of them; which combinations make sense
  // is left to CmdWrite.
  write->add_option("--hex", o.hex, "the bytes as hex text: 48656C6C6F");
  write->add_option("--in", o.in, "the bytes from this file (- for standard input)");

  CLI::App* erase =
      sub("erase", "set COUNT bytes at ADDR to FF", [&](Output& out) { CmdErase(o, out); });
  erase->add_option("ADDR", o.address, "first address")->required();
  erase->add_flag("--present", o.present,
                  "present the card's code first (asked for, or from stdin)");
  erase->add_option("--code-file", o.code_file, "file with the code, for --present");
  erase->add_flag("--force", o.force, "present the code even when only one attempt is left");
  erase->add_option("COUNT", o.count, "number of bytes")->required();

  CLI::App* protect =
      sub("protect", "protect COUNT bytes at ADDR with their present values (for good)",
          [&](Output& out) { CmdProtect(o, out); });
  protect->add_option("ADDR", o.address, "first address")->required();
  protect->add_flag("--present", o.present,
                    "present the card's code first (asked for, or from stdin)");
  protect->add_option("--code-file", o.code_file, "file with the code, for --present");
  protect->add_flag("--force", o.force, "present the code even when only one attempt is left");
  protect->add_option("COUNT", o.count, "number of bytes")->required();
  // Not marked required, so a line without --yes still parses and reaches CmdProtect with o.yes
  // unset.
  protect->add_flag("--yes", o.yes, "confirm: this cannot be undone");

  CLI::App* code =
      sub("code", "present (check) or change the card's code, minding its error counter",
          [&](Output& out) { CmdCode(o, out); });
  code->add_option("ACTION", o.code_action, "check or change")
      ->required()
      ->check(CLI::IsMember({"check", "change"}));
  code->add_option("--code-file", o.code_file,
                   "file with the code (and the new code on the next line)");
  code->add_flag("--force", o.force, "present the code even when only one attempt is left");
  code->add_option("--selector", o.selector,
                   "1604: which code (0-4, 11-14; default 0); a zone's code comes after code 0")
      ->transform(kDecimalOrHex);
  // The rewrite to decimal comes before the range check: 0x2 is checked as 2 and accepted, 0x3 is
  // checked as 3 and refused.
  code->add_option("--zone", o.zone,
                   "102: 1 or 2 for an AZ code, which comes after the card's code (default: the "
                   "card's code)")
      ->transform(kDecimalOrHex)
      ->check(CLI::Range(1, 2));

  CLI::App* counter = sub("counter", "read the error counter and say how many attempts are left",
                          [&](Output& out) { CmdCounter(o, out); });
  counter
      ->add_option("--selector", o.selector, "1604: the code whose counter to read (default: all)")
      ->transform(kDecimalOrHex);

  sub("value", "4406: read the value", [&](Output& out) { CmdValue(o, out); });
  CLI::App* deduct =
      sub("deduct", "4406: deduct AMOUNT from the value", [&](Output& out) { CmdDeduct(o, out); });
  deduct->add_option("AMOUNT", o.amount, "0 to 37448, at most the card's value")->required();
  CLI::App* perso = sub("personalise", "4406: clear the fuse bit and set the value (for good)",
                        [&](Output& out) { CmdPersonalise(o, out); });
  perso->add_option("VALUE", o.value, "the value to leave on the card: 0 to 33352")->required();
  perso->add_flag("--yes", o.yes, "confirm: this cannot be undone");

  // One pass for each direction. enc is captured by value because the loop variable is gone when
  // the command runs; o outlives the call and is captured by reference.
  for (bool enc : {true, false}) {
    CLI::App* c = sub(enc ? "encrypt" : "decrypt",
                      enc ? "DES-encrypt a file (ECB)" : "DES-decrypt a file (ECB)",
                      [&o, enc](Output& out) { CmdCipher(o, out, enc); });
    c->add_option("--in", o.in, "input file (- for standard input)")->required();
    c->add_option("--out", o.out, "output file (- for standard output)")->required();
    c->add_option("--key-file", o.key_file, "file with the key as 16 hex digits");
    c->add_flag("--pad", o.pad, "pad to 8-byte blocks (PKCS#7) on encrypt, remove it on decrypt");
  }

  sub("codes", "list the result codes, what they mean and their exit codes",
      [&](Output& out) { CmdCodes(o, out); });

  CLI::App* ports = sub("ports", "list the serial ports; with --probe, ask each one for a reader",
                        [&](Output& out) { CmdPorts(o, out); });
  ports->add_flag(
      "--probe", o.probe,
      "send the status poll to EVERY port listed, whatever is attached to it, all at once, "
      "and say where a reader answers and whether a card is in (takes up to 15 s)");
  ports->footer(PortListingRule());

  bool demo = false;
  // Added without sub because RunDemo takes no Output: the callback sets a flag and leaves run
  // empty.
  CLI::App* demo_cmd =
      app.add_subcommand("demo", "a short session against the software reader (no hardware)");
  demo_cmd->callback([&] { demo = true; });
  demo_cmd->add_option("--reader", o.reader,
                       "path of zelmar-reader (default: beside zelmar, then PATH)");

  // --json holds for failures found while the arguments are parsed, before CLI11 sets it.
  const bool json = std::find_if(args.begin() + 1, args.end(), [](const std::string& a) {
                      return a == "--json" || a == "-j";
                    }) != args.end();
  // Reports an error in the arguments and returns the exit code for the caller to pass on. The
  // library code 0 shows as null in the JSON object, and the hint about --help is left out in JSON
  // mode.
  const auto usage = [&](const std::string& message) {
    PrintFailure(Failure(kExitUsage, "USAGE", 0, message), json);
    if (!json) fmt::print(stderr, "Run with --help for more information.\n");
    return kExitUsage;
  };
  const std::optional<std::string> command = CommandWord(args);
  if (command) {
    // get_subcommands with a filter searches the subcommands declared, so this works before
    // anything is parsed. A line without a command word skips the check and is left to
    // require_subcommand.
    const auto known = app.get_subcommands([&](CLI::App* s) { return s->get_name() == *command; });
    if (known.empty()) {
      std::string names;
      // An empty filter gives every declared subcommand; the call without an argument would give
      // those already parsed, and there are none yet.
      for (const CLI::App* s : app.get_subcommands({})) {
        names += (names.empty() ? "" : ", ") + s->get_name();
      }
      return usage(fmt::format("unknown command '{}'; the commands are {}", *command, names));
    }
  }

  // CLI11 takes a vector of arguments last first and without the program name. rend() - 1 drops
  // args[0]: {zelmar, read, 0, 16} becomes {16, 0, read}.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests arrive as exceptions derived from ParseError. Their handlers must
    // stand before the one for ParseError, or asking for help would end as a usage error.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    if (json) {
      fmt::print("{}\n",
                 nlohmann::json(
                     {{"ok", true}, {"program", "zelmar"}, {"version", ZELMAR32_VERSION_STRING}})
                     .dump(2));
      return kExitOk;
    }
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11 has an exit code of its own for each kind of error; they are dropped here in favour of
    // kExitUsage, the one the help text promises.
    return usage(e.what());
  }

  // The library's own line trace, asked for before the port is opened. A file that cannot
  // hold it is an error here, by the rules the library opens it by: the user named it.
  if (verbose && trace.empty()) trace = "stderr";
  // An explicit --trace wins over --verbose, which only fills in an empty name. The word "stderr"
  // is not a file name here and skips the trial opening.
  if (!trace.empty()) {
    if (trace != "stderr") {
      std::string reason;
      std::FILE* file = serial::OpenTraceFile(trace.c_str(), reason);
      if (file == nullptr) {
        PrintFailure(Failure(kExitUsage, "USAGE", 0,
                             fmt::format("cannot write the trace to {}: {}", trace, reason)),
                     json);
        return kExitUsage;
      }
      // The opening was only a test, so the file is closed again; the library gets the name
      // through the environment variable.
      std::fclose(file);
    }
    SetEnvironment("ZELMAR_TRACE", trace);
  }
  Output out(o.json, o.quiet);
  try {
    // Has to come before run(out): for the demo run is empty, and calling an empty std::function
    // throws.
    if (demo) return RunDemo(o);
    run(out);
    // Reached only when the command returned normally. After an exception the handlers below print
    // out.Doc() with the error added instead.
    out.Flush(true);
    return kExitOk;
  } catch (const Failure& f) {
    PrintFailure(f, out.Json(), out.Doc());
    return f.ExitCode();
  } catch (const std::exception& e) {
    // Failure is caught first so that it keeps its own name and exit code; other standard
    // exceptions end here as INTERNAL.
    PrintFailure(Failure(kExitInternal, "INTERNAL", 0, e.what()), out.Json(), out.Doc());
    return kExitInternal;
  }
}

}  // namespace zelmar::tool

int main(int argc, char** argv) {
  // argv[0] is kept, as RunCommandLine expects it at index 0.
  std::vector<std::string> args(argv, argv + argc);
  return zelmar::tool::RunCommandLine(args);
}
