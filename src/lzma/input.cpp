#include "lzma/input.h"

#include "lzma/messages.h"
#include "lzma/naming.h"
#include "lzma/settings.h"

#include <cerrno>

namespace lzma {

output_kind output_kind_for(bool spooled) {
  if (settings.stdoutput)
    return spooled ? output_kind::spool : output_kind::standard;
  return settings.program_mode == MODE_TEST ? output_kind::discard : output_kind::named;
}

input_record::input_record(const input_entry &entry, output_kind kind)
    : name(entry.name), output(kind), may_follow_link(!entry.walked) {
  if (settings.stdinput || entry.walk_error != 0)
    return;
  errno = 0;
  directory = open_entry_directory(entry);
  directory_error = directory ? 0 : errno;
  base = base_of(entry.name);
}

void say(input_record &record, const std::string &text) { *record.messages << text; }

void complain(input_record &record, const std::string &text) { say(record, complaint(text)); }

void end_input(input_record &record) {
  record.proof = pending_proof();  // waits for its decoder, if one is left
  // The pending output is removed through the directory, which goes after it.
  record.named.file.abandon();
  record.in.release();
  record.out.release();
  record.directory.reset();
}

} // namespace lzma
