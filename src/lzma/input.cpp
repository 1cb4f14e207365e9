#include "lzma/input.h"

#include "lzma/container.h"
#include "lzma/named_file.h"
#include "lzma/naming.h"
#include "lzma/settings.h"
#include "lzma/spool.h"

namespace lzma {

input_record::input_record(const input_entry &entry, output_kind kind)
    : name(entry.name), output(kind), may_follow_link(!entry.walked) {
  if (stdinput || entry.walk_error != 0)
    return;
  directory = open_entry_directory(entry);
  base = base_of(entry.name);
}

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

outcome complete_input(input_record &record) {
  return record.output == output_kind::named ? complete_named_output(record) : outcome::done;
}

outcome publish_input(input_record &record) {
  switch (record.output) {
  case output_kind::named:
    return publish_named_output(record);
  case output_kind::spool:
    copy_spool(record.out_fd);
    break;
  case output_kind::standard:
    break;
  }
  if (verbosity >= 1)
    say(record, record.name + ":\t " +
                    (program_mode == MODE_COMPRESS ? "encoded successfully"
                                                   : "decoded successfully") +
                    "\n");
  return outcome::done;
}

void end_input(input_record &record) {
  // The pending output is removed through the directory, which goes after it.
  remove_now(record.removal);
  record.in.Release();
  record.out.Release();
  record.directory.reset();
}

} // namespace lzma
