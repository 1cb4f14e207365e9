// The inputs of a run in the order the run loop visits them: the operands, and
// with -r the files in the directories among them.
#pragma once

#include <string>
#include <vector>

namespace lzma {

struct input_entry {
  // The name as the loop uses it: the operand itself, or the walked
  // directory's name, "/" and the entry's name.
  std::string name;
  // Found by walking a directory. A walk never follows a symbolic link, so
  // such an entry that is a link is skipped even with -f.
  bool walked = false;
  // Non-zero (an errno value) when this is a directory that could not be read;
  // it then stands where its entries would have come.
  int walk_error = 0;
};

// Without -r, one entry per operand. With -r, a directory operand (itself, not
// a symbolic link to one) is replaced by its entries, in byte order of their
// names, each subdirectory walked where it stands (depth first); every other
// entry stays in the list, to be classified as a named input is. Operands that
// are not directories stay as they are.
std::vector<input_entry> walk_operands(const std::vector<std::string> &operands);

// For a directory that could not be read: writes "ARGV0: NAME: cannot read
// directory: REASON" and returns true (the run then ends with status 2).
// Returns false, writing nothing, for every other entry.
bool report_walk_error(const input_entry &entry);

} // namespace lzma
