#include "lzma/process.h"

#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/file_access.h"
#include "lzma/messages.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/spool.h"
#include "lzma/status.h"
#include "lzma/verify.h"

#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace lzma {
namespace {

// The largest input whose verification may end after code_input returns.
constexpr uint64_t kLaterProofMost = uint64_t{1} << 20;

// A new output stream over a descriptor that it then owns.
file_stream<ISequentialOutStream> output_over(int fd) {
  auto *stream = new COutFileStream;
  stream->Attach(fd);
  return {stream, fd};
}

// Tells the watch (when there is one) that the coding ended, however it ended.
struct unwatch_at_end {
  stream_watch *watch;
  ~unwatch_at_end() {
    if (watch != nullptr)
      watch->unwatch();
  }
};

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

// The end of publishing a named output under its final name: when it
// `replaces` the input, which may go only once the rename is on disk
// (`flushed`), the input is removed if it is still the file that was read;
// then the verbose line.
outcome finish(input_record &record, bool replaces, bool flushed) {
  outcome result = outcome::done;
  if (replaces && !flushed) {
    say(record, record.named.name + ": write error\n");
    return outcome::write_failed;
  }
  if (replaces) {
    const named_output &named = record.named;
    const std::string why =
        remove_input(record.directory->fd, record.base, record.follow_link, record.opened,
                     named.input_at_end_known ? &named.input_at_end : nullptr);
    if (!why.empty()) {
      complain(record, record.name + ": " + why);
      result = outcome::warned;
    }
  }
  if (settings.verbosity >= 1)
    say(record, named_output_line(record.name, record.named, !replaces || result != outcome::done));
  return result;
}

// Ends a verification left for later, its failure named for the input.
void settle_proof(input_record &record) {
  try {
    record.proof.settle();
  } catch (const VerificationFailure &) {
    throw Exception(verification_failure(record));
  }
}

} // namespace

outcome code_input(input_record &record, stream_watch *watch) {
  return reported(record, [&] {
    // The input: standard input in filter mode, else the named file when its
    // kind and its name allow the work.
    if (settings.stdinput) {
      record.in = {new CStdInFileStream, 0};
      record.size = kUnknownSize;
    } else {
      // A directory that could not be opened for want of descriptors holds
      // an input that only cannot be opened now. A name ending in "/" stands
      // for its directory itself.
      const std::string shortage = descriptor_shortage(record.directory_error);
      if (!record.directory && !shortage.empty())
        throw Exception("Cannot open input file " + record.name + shortage);
      const std::string &base = record.base.empty() ? "." : record.base;
      struct stat seen = {};
      if (!record.directory || !get_file_status(record.directory->fd, base, seen))
        seen.st_mode = 0;
      const unsigned int mode = seen.st_mode;
      const bool to_standard_output =
          record.output == output_kind::standard || record.output == output_kind::spool;
      const input_verdict kind =
          judge_named_input(mode, to_standard_output, record.may_follow_link);
      if (kind == input_verdict::skip) {
        complain(record, record.name + ": " + refusal_for(mode));
        return outcome::warned;
      }
      // A named output: the input's name must allow it, and the output's
      // name must stay in the input's directory (a suffix with a slash would
      // put it elsewhere: it is then refused when the output is made).
      if (record.output == output_kind::named) {
        const std::string refusal = suffix_refusal(record.name);
        if (!refusal.empty()) {
          say(record, refusal);
          return outcome::warned;
        }
        record.named.name = output_name_for(record.name);
        record.named.base = base_beside(record.named.name, record.name);
      }
      record.follow_link = kind == input_verdict::follow_link;
      // A named output needs a regular input: a followed link to a device or
      // a FIFO may never end, and would be removed for data it cannot give
      // again. Whatever a followed link leads to is read otherwise.
      const bool anything_readable = record.follow_link && record.output != output_kind::named;
      if (!open_input(record.directory->fd, record.base, record.name, record.follow_link,
                      anything_readable, seen, record.in, record.size, record.opened)) {
        complain(record, record.name + ": " + refusal_for(0));
        return outcome::warned;
      }
    }

    // The output, by its kind. A named one is made in the input's directory,
    // through its handle, under a temporary name.
    switch (record.output) {
    case output_kind::standard:
      record.out = {new CStdOutFileStream, 1};
      break;
    case output_kind::spool:
      record.out = output_over(open_spool());
      break;
    case output_kind::discard:
      record.out = {new CDiscardOutStream, -1};
      break;
    case output_kind::named: {
      const int fd =
          record.named.file.create(record.directory->fd, record.named.base, record.opened);
      if (fd < 0)
        throw Exception("Cannot open output file " + record.named.name +
                        descriptor_shortage(errno));
      record.out = output_over(fd);
      break;
    }
    }

    // Without -f, compressed data neither goes to a terminal nor comes from
    // one. A spooled output ends up on standard output, so that is what counts.
    if (!settings.force) {
      const int out_fd = record.output == output_kind::spool ? 1 : record.out.fd;
      const bool writing = settings.program_mode == MODE_COMPRESS && ::isatty(out_fd);
      if (writing || (settings.program_mode == MODE_DECOMPRESS && ::isatty(record.in.fd))) {
        say(record, terminal_refusal(writing));
        return outcome::stopped;
      }
    }

    // The coding, the streams passed through `watch` (when given: the
    // progress line of this one input, or the totals of a run) meanwhile.
    if (watch != nullptr)
      watch->watch(record);
    {
      const unwatch_at_end unwatch{watch};
      if (settings.program_mode != MODE_COMPRESS) {
        auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
        decode(decoder.get(), record.in.stream, record.out.stream);
      } else {
        auto encoder = std::make_unique<NCompress::NLZMA::CEncoder>();
        // An output flushed on another thread may have its verification
        // ended there too, while the next input is coded here. The decoder
        // left waiting holds a window as large as the input (at most), beside
        // the next input's coder: so only for a small input.
        const bool later = record.output == output_kind::named && record.named.flush_later &&
                           record.size <= kLaterProofMost;
        try {
          encode(encoder.get(), record.in.stream, record.out.stream,
                 option_mapping[settings.compression_mode], record.size, verifying(),
                 later ? &record.proof : nullptr);
        } catch (const VerificationFailure &) {
          throw Exception(verification_failure(record));
        }
      }
    }

    // What concerns this input alone: a named output gets the input's
    // metadata and is flushed and closed (or left for the run loop to flush).
    if (record.output == output_kind::named) {
      try {
        complete_named_output(record.named, record.in.fd, record.out);
      } catch (...) {
        settle_proof(record);  // its failure would have come first
        throw;
      }
      if (!record.named.flush_later && !flush_and_close_output(record.named, record.out)) {
        say(record, record.named.name + ": write error\n");
        return outcome::write_failed;
      }
    }
    return outcome::done;
  });
}

outcome flush_named_output(input_record &record) {
  if (record.proof.pending()) {
    const outcome proved = reported(record, [&] {
      settle_proof(record);
      return outcome::done;
    });
    if (proved != outcome::done)
      return proved;
  }
  if (flush_and_close_output(record.named, record.out))
    return outcome::done;
  say(record, record.named.name + ": write error\n");
  return outcome::write_failed;
}

outcome publish_reported(input_record &record, bool *waiting) {
  return reported(record, [&] {
    switch (record.output) {
    case output_kind::named: {
      // The output under its final name takes the input's place. The name
      // must be on disk before the input goes, since the output is then the
      // only copy; a kept input needs no such order.
      if (!record.named.file.publish())
        throw Exception("Cannot open output file " + record.named.name);
      const bool replaces = !settings.keep;
      if (waiting != nullptr)
        *waiting = replaces;
      if (waiting != nullptr && replaces)
        return outcome::done;
      return finish(record, replaces, replaces && flush_output_directory(record.directory->fd));
    }
    case output_kind::spool:
      copy_spool(record.out.fd);
      break;
    case output_kind::standard:
    case output_kind::discard:
      break;
    }
    if (settings.verbosity >= 1)
      say(record, record.name + ":\t " +
                      (settings.program_mode == MODE_COMPRESS ? "encoded successfully"
                                                              : "decoded successfully") +
                      "\n");
    return outcome::done;
  });
}

outcome finish_reported(input_record &record, bool flushed) {
  return reported(record, [&] { return finish(record, true, flushed); });
}

outcome process(input_record &record, stream_watch *watch) {
  outcome result = code_input(record, watch);
  return result == outcome::done ? publish_reported(record) : result;
}

} // namespace lzma
