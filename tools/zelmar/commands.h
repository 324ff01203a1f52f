// The subcommands of zelmar, behind the command line of main.cpp.
#pragma once

#include <string>
#include <vector>

#include "zelmar/ui.h"

namespace zelmar::tool {

struct Options {
  std::string port, device, card;
  bool json = false;
  bool quiet = false;     // no text output on success
  int wait_seconds = -1;  // --wait: how long to wait for a card (-1: not at all)
  std::string address, count, amount, value;  // numbers as typed: 16, 0x10
  std::string hex, in, out, size;
  std::string code_file, key_file;
  std::string code_action;  // check | change
  int selector = -1;        // 1604 code selector
  int zone = 0;             // 102: 0 for the card's code, 1 or 2 for an AZ code
  bool force = false, yes = false, pad = false;
  bool present = false;  // present the card's code before writing
  std::string reader;    // demo: path of zelmar-reader
  bool probe = false;    // ports: ask every port for a reader
};

void CmdStatus(const Options& o, Output& out);
void CmdRead(const Options& o, Output& out);
void CmdDump(const Options& o, Output& out);
void CmdWrite(const Options& o, Output& out);
void CmdErase(const Options& o, Output& out);
void CmdProtect(const Options& o, Output& out);
void CmdCode(const Options& o, Output& out);
void CmdCounter(const Options& o, Output& out);
void CmdValue(const Options& o, Output& out);
void CmdDeduct(const Options& o, Output& out);
void CmdPersonalise(const Options& o, Output& out);
void CmdCipher(const Options& o, Output& out, bool encrypt);
void CmdCodes(const Options& o, Output& out);
void CmdPorts(const Options& o, Output& out);  // ports.cpp

// The whole command line, as main runs it; the demo runs it too. Returns the exit code.
int RunCommandLine(const std::vector<std::string>& args);

// The demo session against the software reader.
int RunDemo(const Options& o);

}  // namespace zelmar::tool
