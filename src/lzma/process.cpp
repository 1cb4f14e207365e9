#include "lzma/process.h"

#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/messages.h"
#include "lzma/named_file.h"
#include "lzma/settings.h"
#include "lzma/spool.h"
#include "lzma/verify.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace lzma {
namespace {

// Gives the record its input and output streams: standard input in filter
// mode, else the named input after its checks; the output by its kind:
// standard output, a spool, or a new named output whose removal on failure
// is armed. Returns false when the input is skipped (its message is
// written). Throws Exception when the input or the output cannot be opened.
bool open_streams(input_record &record) {
  if (settings.stdinput) {
    record.in = new CStdInFileStream;
    record.size = kUnknownSize;
    record.in_fd = 0;
  } else if (!open_named_input(record)) {
    return false;
  }
  switch (record.output) {
  case output_kind::standard:
    record.out = new CStdOutFileStream;
    record.out_fd = 1;
    break;
  case output_kind::spool: {
    auto *stream = new COutFileStream;
    record.out = stream;
    record.out_fd = open_spool();
    stream->Attach(record.out_fd);
    break;
  }
  case output_kind::named:
    open_named_output(record);
    break;
  }
  return true;
}

// Without -f, compressed data neither goes to a terminal nor comes from one.
// A spooled output ends up on standard output, so that is what counts.
bool terminal_refused(input_record &record) {
  if (settings.force)
    return false;
  const int out_fd = record.output == output_kind::spool ? 1 : record.out_fd;
  const bool writing = settings.program_mode == MODE_COMPRESS && ::isatty(out_fd);
  if (!writing && !(settings.program_mode == MODE_DECOMPRESS && ::isatty(record.in_fd)))
    return false;
  say(record, terminal_refusal(writing));
  return true;
}

void code(input_record &record) {
  if (settings.program_mode == MODE_COMPRESS) {
    auto encoder = std::make_unique<NCompress::NLZMA::CEncoder>();
    try {
      encode(encoder.get(), record.in, record.out, option_mapping[settings.compression_mode], record.size,
             verifying());
    } catch (const VerificationFailure &) {
      throw Exception(verification_failure(record));
    }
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

// Once every earlier input is finished: a named output takes its final name
// and replaces the input unless -k (publish_named_output); a spooled output
// is copied to standard output; the verbose line of the input is written.
// Throws Exception when the output cannot take its final name or standard
// output fails.
outcome publish(input_record &record, bool *waiting) {
  switch (record.output) {
  case output_kind::named:
    if (waiting == nullptr)
      return publish_named_output(record);
    *waiting = commit_named_output(record);
    return *waiting ? outcome::done : finish_named_output(record, false, false);
  case output_kind::spool:
    copy_spool(record.out_fd);
    break;
  case output_kind::standard:
    break;
  }
  if (settings.verbosity >= 1)
    say(record, record.name + ":\t " +
                    (settings.program_mode == MODE_COMPRESS ? "encoded successfully"
                                                   : "decoded successfully") +
                    "\n");
  return outcome::done;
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
    if (!open_streams(record))
      return outcome::warned;
    if (terminal_refused(record))
      return outcome::stopped;
    run_codec(record, watch);
    // What concerns this input alone: a named output gets the input's
    // metadata and is flushed and closed.
    return record.output == output_kind::named ? complete_named_output(record) : outcome::done;
  });
}

outcome publish_reported(input_record &record, bool *waiting) {
  return reported(record, [&] { return publish(record, waiting); });
}

outcome finish_reported(input_record &record, bool flushed) {
  return reported(record, [&] { return finish_named_output(record, true, flushed); });
}

outcome process(input_record &record, stream_watch *watch) {
  outcome result = code_input(record, watch);
  return result == outcome::done ? publish_reported(record) : result;
}

} // namespace lzma
