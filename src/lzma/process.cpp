#include "lzma/process.h"

#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/settings.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace lzma {
namespace {

// Without -f, compressed data neither goes to a terminal nor comes from one.
// A spooled output ends up on standard output, so that is what counts.
bool terminal_refused(input_record &record) {
  if (force)
    return false;
  const char *what;
  const int out_fd = record.spooled ? 1 : record.out_fd;
  if (program_mode == MODE_COMPRESS && ::isatty(out_fd))
    what = "compressed data not written to a terminal. Use -f to force compression.";
  else if (program_mode == MODE_DECOMPRESS && ::isatty(record.in_fd))
    what = "compressed data not read from a terminal. Use -f to force decompression.";
  else
    return false;
  complain(record, what);
  complain(record, std::string("For help, type: ") + invocation_name + " -h");
  return true;
}

void code(input_record &record) {
  if (program_mode == MODE_COMPRESS) {
    auto encoder = std::make_unique<NCompress::NLZMA::CEncoder>();
    encode(encoder.get(), record.in, record.out, option_mapping[compression_mode], record.size);
  } else {
    auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
    decode(decoder.get(), record.in, record.out);
  }
}

void run_codec(input_record &record, stream_watch *watch) {
  if (watch == nullptr) {
    code(record);
    return;
  }
  watch->watch(record);
  try {
    code(record);
  } catch (...) {
    watch->unwatch();
    throw;
  }
  watch->unwatch();
}

// Runs a step, turning every failure into its message and `stopped`.
template <typename Step> outcome reported(input_record &record, Step step) {
  try {
    return step();
  } catch (const Exception &e) {
    complain(record, e.what());
  } catch (const std::bad_alloc &) {
    complain(record, "Cannot allocate memory");
  } catch (const std::exception &e) {
    complain(record, e.what());
  }
  return outcome::stopped;
}

} // namespace

outcome code_input(input_record &record, stream_watch *watch) {
  return reported(record, [&] {
    if (!open_input(record))
      return outcome::warned;
    if (terminal_refused(record))
      return outcome::stopped;
    run_codec(record, watch);
    return complete_input(record);
  });
}

outcome publish_reported(input_record &record) {
  return reported(record, [&] { return publish_input(record); });
}

outcome process(input_record &record, stream_watch *watch) {
  outcome result = code_input(record, watch);
  return result == outcome::done ? publish_reported(record) : result;
}

} // namespace lzma
