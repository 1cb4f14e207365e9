// The corpus maker's deterministic parts.
//
//   bench_corpus random SEED SIZE             SIZE bytes of seeded noise to stdout
//   bench_corpus small DIR SOURCE COUNT SEED  COUNT files of 1 to 16 KiB in DIR,
//                                             cut from SOURCE at seeded offsets
//   bench_corpus files DIR SOURCE COUNT MIN MAX SEED
//                                             the same with sizes from MIN to MAX
//
// The generator is splitmix64, so the same seed gives the same bytes on every
// machine.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes either pseudo-random blocks to standard output or a numbered set of slices copied out of
// an existing file. main picks the job by command name and exact argument count, and each job
// seeds its own generator, so no state is shared between runs. System call failures end the
// process through die, which is why the helpers hand back no error to check.
struct splitmix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// Reads errno, so call it before anything else can change that value.
[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "bench_corpus: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void write_all(int fd, const uint8_t *data, size_t size, const std::string &name) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      die("cannot write " + name);
    // A write may take only part of the data, so the loop moves on by what was accepted and tries
    // the rest.
    data += put;
    size -= static_cast<size_t>(put);
  }
}

uint64_t number(const char *text) { return std::strtoull(text, nullptr, 10); }

int random_bytes(uint64_t seed, uint64_t size) {
  splitmix64 g{seed};
  std::vector<uint8_t> block(1u << 16);
  while (size > 0) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t v = g.next();
      std::memcpy(&block[i], &v, 8);
    }
    // Blocks are always filled whole and only the last is cut: a size of 70000 goes out as 65536
    // bytes, then 4464.
    size_t n = size < block.size() ? static_cast<size_t>(size) : block.size();
    write_all(1, block.data(), n, "standard output");
    size -= n;
  }
  return 0;
}

int cut_files(const std::string &dir, const std::string &source, uint64_t count,
              size_t smallest, size_t largest, uint64_t seed) {
  int in = ::open(source.c_str(), O_RDONLY);
  struct stat st;
  if (in < 0 || ::fstat(in, &st) != 0)
    die("cannot open " + source);
  uint64_t source_size = static_cast<uint64_t>(st.st_size);
  if (smallest == 0 || smallest > largest || source_size < 2 * largest) {
    // No system call failed here, so errno is set by hand for die to print.
    errno = EINVAL;
    die("sizes do not fit " + source);
  }
  splitmix64 g{seed};
  std::vector<uint8_t> data(largest);
  for (uint64_t i = 0; i < count; ++i) {
    // Size is drawn before offset; swapping the two draws would change every file for a given
    // seed. With 1024 and 16384 the remainder is 0 to 15360, so both limits can occur.
    size_t size = smallest + static_cast<size_t>(g.next() % (largest - smallest + 1));
    // The check above leaves source_size - size at least as big as largest, so the divisor is
    // never zero and the slice ends inside the source.
    uint64_t offset = g.next() % (source_size - size);
    if (::pread(in, data.data(), size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size))
      die("cannot read " + source);
    char name[32];
    // Four digits are a minimum: 7 gives /f0007.dat, and even a 20-digit number fits in the 32
    // bytes.
    std::snprintf(name, sizeof name, "/f%04llu.dat", static_cast<unsigned long long>(i));
    std::string path = dir + name;
    int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0)
      die("cannot create " + path);
    write_all(out, data.data(), size, path);
    ::close(out);
  }
  ::close(in);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "random" && argc == 4)
    return random_bytes(number(argv[2]), number(argv[3]));
  if (command == "small" && argc == 6)
    return cut_files(argv[2], argv[3], number(argv[4]), 1024, 16384, number(argv[5]));
  if (command == "files" && argc == 8)
    return cut_files(argv[2], argv[3], number(argv[4]), number(argv[5]), number(argv[6]),
                     number(argv[7]));
  std::fprintf(stderr, "usage: bench_corpus random SEED SIZE\n"
                       "       bench_corpus small DIR SOURCE COUNT SEED\n"
                       "       bench_corpus files DIR SOURCE COUNT MIN MAX SEED\n");
  // Wrong usage exits with 2, while die exits with 1.
  return 2;
}
