#include "lzma/coder_count.h"

#include "codec/stream_verifier.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"
#include "lzma/verify.h"
#include "lzma/system_limits.h"

#include <algorithm>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzma {

namespace {

// Descriptors kept free for what the main thread opens beside the coders
// (a header read to size a decoder, a directory to flush, a spool made
// again) and for the system libraries.
constexpr uint64_t kSpareDescriptors = 8;

} // namespace

unsigned requested_threads() {
  if (settings.threads > 0)
    return static_cast<unsigned>(settings.threads);
  return usable_processors();
}

uint64_t memory_bound() {
  uint64_t bound = settings.memory_limit;
  if (bound == 0) {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    // Without an answer there is no bound to keep but the one coder.
    if (pages <= 0 || page_size <= 0)
      return 0;
    bound = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
  }
  // A quarter of what the limits leave stays free for what the coders need
  // besides their codec memory (buffers, thread stacks, the allocator's own).
  uint64_t headroom = memory_headroom();
  if (headroom != UINT64_MAX)
    bound = std::min(bound, headroom / 4 * 3);
  return bound;
}

unsigned inputs_open_at_once() {
  uint64_t free = free_descriptors();
  if (free == UINT64_MAX)
    return UINT_MAX;
  uint64_t fit = free > kSpareDescriptors ? (free - kSpareDescriptors) / kDescriptorsPerInput : 0;
  return static_cast<unsigned>(std::clamp<uint64_t>(fit, 1, UINT_MAX));
}

unsigned coders_at_once(unsigned threads_asked, uint64_t bound, uint64_t per_coder) {
  uint64_t fit = per_coder == 0 ? threads_asked : bound / per_coder;
  if (fit > threads_asked)
    fit = threads_asked;
  return fit < 1 ? 1 : static_cast<unsigned>(fit);
}

unsigned encoder_threads = 1;

unsigned threads_for_one_input() {
  const unsigned saved = encoder_threads;
  const uint64_t bound = memory_bound();
  unsigned fit = requested_threads();
  for (; fit > 1; --fit) {
    encoder_threads = fit;
    if (compression_memory() <= bound)
      break;
  }
  encoder_threads = saved;
  return fit < 1 ? 1 : fit;
}

uint64_t encoder_memory() {
  NCompress::NLZMA::CEncoder encoder;
  try {
    set_encoder_properties(&encoder, option_mapping[settings.compression_mode], false);
  } catch (const Exception &) {
    return UINT64_MAX;
  }
  return encoder.MemoryUsage();
}

uint64_t compression_memory() {
  uint64_t memory = encoder_memory();
  if (!verifying() || memory == UINT64_MAX)
    return memory;
  // The decoder that verifies works beside the encoder, with its window.
  NCompress::NLZMA::CEncoder encoder;
  set_encoder_properties(&encoder, option_mapping[settings.compression_mode], false);
  uint8_t properties[5];
  encoder.CodingProperties(properties);
  uint64_t verifier = NCompress::NLZMA::CStreamVerifier::MemoryUsage(properties);
  return verifier == UINT64_MAX ? UINT64_MAX : memory + verifier;
}

unsigned compression_coders() {
  // One coder asked for needs no limits read: one always runs.
  const unsigned asked = requested_threads();
  if (asked <= 1)
    return 1;
  return coders_at_once(asked, memory_bound(), compression_memory());
}

bool coder_admitted(unsigned running, uint64_t used, uint64_t cost, unsigned coders,
                    uint64_t bound) {
  if (running == 0)
    return true;
  return running < coders && used <= bound && cost <= bound - used;
}

uint64_t decoder_memory(const std::string &name, bool follow_link) {
  return decoder_memory(AT_FDCWD, name, follow_link);
}

uint64_t decoder_memory(int dir_fd, const std::string &base, bool follow_link) {
  struct stat st;
  if (::fstatat(dir_fd, base.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return 0;
  if (!S_ISREG(st.st_mode))
    return UINT64_MAX;
  int fd = ::openat(dir_fd, base.c_str(),
                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0)
    return 0;
  uint8_t properties[5];
  ssize_t got = ::pread(fd, properties, sizeof properties, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof properties))
    return 0;
  return NCompress::NLZMA::CDecoder::MemoryUsage(properties, sizeof properties);
}

} // namespace lzma
