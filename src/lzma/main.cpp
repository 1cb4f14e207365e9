#include "lzma/main.h"

#include "lzma/coder_count.h"
#include "lzma/container.h"
#include "lzma/exceptions.h"
#include "lzma/interrupt.h"
#include "lzma/input.h"
#include "lzma/list.h"
#include "lzma/messages.h"
#include "lzma/options.h"
#include "lzma/run_loop.h"
#include "lzma/process.h"
#include "lzma/settings.h"
#include "lzma/walk.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <new>
#include <stdexcept>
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
    say_for_run("Error writing to stdout\n");
  return good;
}

bool close_stderr() {
  std::cerr.flush();
  bool good = static_cast<bool>(std::cerr);
  return ::close(2) == 0 && good;
}

int print_text() {
  if (settings.program_mode == MODE_HELP)
    print_help(settings.invocation_name);
  else if (settings.program_mode == MODE_LICENSE)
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
  const int mode = settings.program_mode;
  if (mode == MODE_HELP || mode == MODE_LICENSE || mode == MODE_VERSION)
    return print_text();
  if (settings.program_mode == MODE_LIST) {
    const int status = list_files(names);
    const bool output_good = close_stdout();
    return close_stderr() && output_good ? status : 1;
  }

  std::vector<input_entry> inputs;
  if (names.empty()) {
    settings.stdinput = true;
    settings.stdoutput = true;
    inputs.push_back({"-", false, 0, nullptr});
  } else {
    inputs = walk_operands(names);
  }
  ::umask(077);
  // Filter mode has one stream, whatever -T says.
  const unsigned coders = settings.stdinput ? 1 : coders_for_run();
  // An input alone gets every thread -T gives (its encoder's parsing
  // threads, decision 29); with several, they go to inputs.
  encoder_threads = settings.program_mode == MODE_COMPRESS && inputs.size() == 1
                        ? threads_for_one_input()
                        : 1;
  const run_summary summary =
      coders > 1 ? run_at_once(inputs, coders) : run_one_at_a_time(inputs);
  if (summary.stopped)
    return 1;

  bool output_good = close_stdout();
  bool error_good = close_stderr();
  if (!output_good || !error_good || summary.write_failed)
    return 1;
  return summary.warned ? 2 : 0;
}

} // namespace lzma
