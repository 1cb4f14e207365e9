#include "lzma/input.h"

#include "lzma/naming.h"
#include "lzma/settings.h"

#include <cerrno>

namespace lzma {

input_record::input_record(const input_entry &entry, output_kind kind)
    : name(entry.name), output(kind), may_follow_link(!entry.walked) {
  if (stdinput || entry.walk_error != 0)
    return;
  errno = 0;
  directory = open_entry_directory(entry);
  directory_error = directory ? 0 : errno;
  base = base_of(entry.name);
}

void say(input_record &record, const std::string &text) { *record.messages << text; }

void complain(input_record &record, const std::string &text) {
  say(record, std::string(invocation_name) + ": " + text + "\n");
}

void end_input(input_record &record) {
  // The pending output is removed through the directory, which goes after it.
  remove_now(record.removal);
  record.in.Release();
  record.out.Release();
  record.directory.reset();
}

} // namespace lzma
