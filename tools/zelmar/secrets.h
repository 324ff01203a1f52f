// Codes and keys: never from the command line, where other users of the machine can read them
// (ps, /proc). They come from a file, from a prompt without echo, or from standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelmar::tool {

class Secrets {
 public:
  // file: a file with one secret per line, in the order asked (empty: prompt or stdin).
  explicit Secrets(std::string file);
  ~Secrets();

  // The next secret as exactly `bytes` bytes of hex text (spaces allowed between digits).
  // `what` names it in prompts and errors: "code", "new code", "DES key".
  std::vector<std::uint8_t> NextHex(const std::string& what, int bytes, bool confirm = false);

 private:
  std::string NextLine(const std::string& prompt);

  std::string file_;
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  bool loaded_ = false;
};

// Overwrites secret bytes before they are freed.
void Wipe(std::string& s);
void Wipe(std::vector<std::uint8_t>& v);

}  // namespace zelmar::tool
