#include "lzma/main.h"

#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/interrupt.h"
#include "lzma/list.h"
#include "lzma/named_file.h"
#include "lzma/options.h"
#include "lzma/progress.h"
#include "lzma/settings.h"
#include "lzma/walk.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lzma {
namespace {

// Flushes and closes standard output; false (after saying so) when the data
// may not have arrived.
bool close_stdout() {
  std::cout.flush();
  bool good = static_cast<bool>(std::cout);
  if (::close(1) != 0)
    good = false;
  if (!good)
    std::cerr << "Error writing to stdout\n";
  return good;
}

bool close_stderr() {
  std::cerr.flush();
  bool good = static_cast<bool>(std::cerr);
  return ::close(2) == 0 && good;
}

// Without -f, compressed data neither goes to a terminal nor comes from one.
bool terminal_refused(const input_streams &streams) {
  if (force)
    return false;
  const char *what;
  if (program_mode == MODE_COMPRESS && ::isatty(streams.out_fd))
    what = ": compressed data not written to a terminal. Use -f to force compression.\n";
  else if (program_mode == MODE_DECOMPRESS && ::isatty(streams.in_fd))
    what = ": compressed data not read from a terminal. Use -f to force decompression.\n";
  else
    return false;
  std::cerr << invocation_name << what << invocation_name << ": For help, type: "
            << invocation_name << " -h\n";
  return true;
}

void run_codec(const input_streams &streams) {
  if (program_mode == MODE_COMPRESS) {
    auto encoder = std::make_unique<NCompress::NLZMA::CEncoder>();
    encode(encoder.get(), streams.in, streams.out, option_mapping[compression_mode],
           streams.size);
  } else {
    auto decoder = std::make_unique<NCompress::NLZMA::CDecoder>();
    decode(decoder.get(), streams.in, streams.out);
  }
}

// A run that stops after a named output was created removes it; a test run's
// output is /dev/null, and standard output is not ours to remove.
void abandon_output() {
  if (!stdoutput && program_mode != MODE_TEST)
    remove_output_file();
}

int print_text() {
  if (program_mode == MODE_HELP)
    print_help(invocation_name);
  else if (program_mode == MODE_LICENSE)
    print_license();
  else
    print_version();
  return close_stdout() ? 0 : 1;
}

// Each input gets a fresh coder whose tables are of the same sizes as the last
// one's. Keeping freed memory in the process (rather than handing it back and
// faulting it in again) is most of what a small file costs beyond its coding.
void keep_freed_memory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

} // namespace

void open_stdxxx(int status) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // Write-only for input and read-only for the outputs, so that using one
    // that was closed fails instead of quietly doing nothing.
    int opened = ::open("/dev/null", O_NOCTTY | (fd == 0 ? O_WRONLY : O_RDONLY));
    if (opened != fd) {
      if (opened >= 0)
        ::close(opened);
      std::exit(status);
    }
  }
}

int run(int argc, char **argv) {
  open_stdxxx(1);
  keep_freed_memory();
  std::vector<std::string> names;
  install_signal_handlers();
  try {
    parse_options(argc, argv, names);
  } catch (...) {
    return 1;
  }
  if (program_mode == MODE_HELP || program_mode == MODE_LICENSE || program_mode == MODE_VERSION)
    return print_text();
  if (program_mode == MODE_LIST) {
    const int status = list_files(names);
    const bool output_good = close_stdout();
    return close_stderr() && output_good ? status : 1;
  }

  std::vector<input_entry> inputs;
  if (names.empty()) {
    stdinput = true;
    stdoutput = true;
    inputs.push_back({"-"});
  } else {
    inputs = walk_operands(names);
  }
  ::umask(077);
  bool warned = false;
  bool write_failed = false;

  for (const input_entry &entry : inputs) {
    const std::string &name = entry.name;
    input_streams streams;
    try {
      if (stdinput) {
        streams.in = new CStdInFileStream;
        streams.size = kUnknownSize;
        streams.in_fd = 0;
        streams.out = new CStdOutFileStream;
        streams.out_fd = 1;
      } else if (report_walk_error(entry) || !open_named_file(name, streams, !entry.walked)) {
        warned = true;
        continue;
      }
    } catch (const Exception &e) {
      std::cerr << invocation_name << ": " << e.what() << "\n";
      return 1;
    }

    if (terminal_refused(streams)) {
      abandon_output();
      return 1;
    }

    watch_progress(name, streams.size, streams.in, streams.out);
    try {
      run_codec(streams);
      end_progress();
    } catch (const Exception &e) {
      end_progress();
      std::cerr << invocation_name << ": " << e.what() << "\n";
      abandon_output();
      return 1;
    }

    if (!stdoutput && !finish_named_file(name, streams))
      write_failed = true;
    if (verbosity >= 1 && stdoutput)
      std::cerr << name << ":\t "
                << (program_mode == MODE_COMPRESS ? "encoded successfully" : "decoded successfully")
                << "\n";
  }

  bool output_good = close_stdout();
  bool error_good = close_stderr();
  if (!output_good || !error_good || write_failed)
    return 1;
  return warned ? 2 : 0;
}

} // namespace lzma
