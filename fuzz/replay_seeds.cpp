// Runs a fuzzer's LLVMFuzzerTestOneInput once on every file given, or on every
// file of a directory given, in name order, as libFuzzer does when it is given
// files: built with the ordinary compiler, it replays the seed corpus under
// `make check` (and under the sanitizers in `make check-sanitize`). A seed
// that crashes or trips a check ends the process; a run that finds no seed, or
// cannot read one, fails too, so that a lost corpus does not pass as clean.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The files named by `arguments`, each directory replaced by its regular files.
// Returns false, after a message, when an argument cannot be listed.
bool collect(int count, char **arguments, std::vector<std::filesystem::path> &files) {
  namespace fs = std::filesystem;
  for (int i = 0; i < count; ++i) {
    fs::path path = arguments[i];
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<fs::path> inside;
      for (const auto &entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file())
          inside.push_back(entry.path());
      std::sort(inside.begin(), inside.end());
      files.insert(files.end(), inside.begin(), inside.end());
    } else if (!error) {
      files.push_back(path);
    }
    if (error) {
      std::fprintf(stderr, "%s: %s\n", arguments[i], error.message().c_str());
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::filesystem::path> files;
  if (!collect(argc - 1, argv + 1, files))
    return 1;
  if (files.empty()) {
    std::fprintf(stderr, "%s: no seed to replay\n", argv[0]);
    return 1;
  }
  for (const auto &file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> data;
    char chunk[4096];
    while (in) {
      in.read(chunk, sizeof chunk);
      data.insert(data.end(), chunk, chunk + in.gcount());
    }
    if (in.bad() || !in.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", file.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  std::printf("%zu seeds replayed\n", files.size());
  return 0;
}
