#include "lzma/input.h"

#include "lzma/naming.h"
#include "lzma/settings.h"

namespace lzma {

input_record::input_record(const input_entry &entry, output_kind kind)
    : name(entry.name), output(kind), may_follow_link(!entry.walked) {
  if (settings.stdinput || entry.walk_error != 0)
    return;
  directory = open_entry_directory(entry);
  base = base_of(entry.name);
}

void end_input(input_record &record) {
  // The pending output is removed through the directory, which goes after it.
  record.pending.abandon();
  record.in.Release();
  record.out.Release();
  record.directory.reset();
}

} // namespace lzma
