#include "lzma/input.h"

#include "lzma/container.h"
#include "lzma/named_file.h"
#include "lzma/settings.h"
#include "lzma/spool.h"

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
  if (stdoutput && record.spooled) {
    auto *stream = new COutFileStream;
    record.out = stream;
    record.out_fd = open_spool();
    stream->Attach(record.out_fd);
  } else if (stdoutput) {
    record.out = new CStdOutFileStream;
    record.out_fd = 1;
  } else {
    open_named_output(record);
  }
  return true;
}

outcome complete_input(input_record &record) {
  return stdoutput ? outcome::done : complete_named_output(record);
}

outcome publish_input(input_record &record) {
  if (!stdoutput)
    return publish_named_output(record);
  if (record.spooled)
    copy_spool(record.out_fd);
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
