// Replays a fuzz target's corpus without libFuzzer: every file named on the command line, or
// every file in a directory named there, in name order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Only declared here: the fuzz target linked with this runner defines it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int RunFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
    return 1;
  }
  // Stream buffer iterators keep whitespace bytes, which formatted reads would skip; the braces
  // keep this from parsing as a function declaration.
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    // Takes a directory's own regular files and does not descend into subdirectories.
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(arg);
    }
  }
  // Directory iteration has no specified order, so sorting makes runs repeatable; it also merges
  // files from all arguments into one order.
  std::sort(files.begin(), files.end());
  int failures = 0;
  for (const auto& file : files) failures += RunFile(file);
  std::printf("%zu inputs replayed\n", files.size());
  // An empty list exits with 1, so a missing corpus does not pass as a successful replay.
  return failures == 0 && !files.empty() ? 0 : 1;
}
