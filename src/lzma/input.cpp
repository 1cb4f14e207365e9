#include "lzma/input.h"

#include "lzma/container.h"
#include "lzma/named_file.h"
#include "lzma/settings.h"

#include <unistd.h>

namespace lzma {

void say(input_record &record, const std::string &text) { *record.messages << text; }

void complain(input_record &record, const std::string &text) {
  say(record, std::string(invocation_name) + ": " + text + "\n");
}

bool open_input(input_record &record) {
  if (stdinput) {
    record.in = new CStdInFileStream;
    record.size = kUnknownSize;
    record.in_fd = 0;
  } else if (!open_named_input(record)) {
    return false;
  }
  if (stdoutput) {
    record.out = new CStdOutFileStream;
    record.out_fd = 1;
  } else {
    open_named_output(record);
  }
  return true;
}

outcome finish_input(input_record &record) {
  if (!stdoutput)
    return finish_named_output(record);
  if (verbosity >= 1)
    say(record, record.name + ":\t " +
                    (program_mode == MODE_COMPRESS ? "encoded successfully"
                                                   : "decoded successfully") +
                    "\n");
  return outcome::done;
}

void end_input(input_record &record) {
  remove_now(record.removal);
  record.in.Release();
  record.out.Release();
  if (record.dir_fd >= 0)
    ::close(record.dir_fd);
  record.dir_fd = -1;
}

} // namespace lzma
