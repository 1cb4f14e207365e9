#include "lzma/coder_count.h"

#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <unistd.h>

namespace lzma {

unsigned requested_threads() {
  if (threads > 0)
    return static_cast<unsigned>(threads);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint64_t memory_bound() {
  if (memory_limit > 0)
    return memory_limit;
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  // Without an answer there is no bound to keep but the one coder.
  if (pages <= 0 || page_size <= 0)
    return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
}

unsigned coders_at_once(unsigned threads_asked, uint64_t bound, uint64_t per_coder) {
  uint64_t fit = per_coder == 0 ? threads_asked : bound / per_coder;
  if (fit > threads_asked)
    fit = threads_asked;
  return fit < 1 ? 1 : static_cast<unsigned>(fit);
}

uint64_t encoder_memory() {
  NCompress::NLZMA::CEncoder encoder;
  try {
    set_encoder_properties(&encoder, option_mapping[compression_mode], false);
  } catch (const Exception &) {
    return UINT64_MAX;
  }
  return encoder.MemoryUsage();
}

unsigned compression_coders() {
  return coders_at_once(requested_threads(), memory_bound(), encoder_memory());
}

} // namespace lzma
