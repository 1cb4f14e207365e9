// The inputs of a run in the order the run loop visits them: the operands, and
// with -r the files in the directories among them.
#pragma once

#include "lzma/directory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lzma {

// A directory met by walking a directory operand: where it is (its parent's
// node and its name there, or the operand itself) and which directory it was
// (device and inode), so that it can be opened again, from its parent,
// without following a link, and be known for the same one.
struct walked_directory {
  std::shared_ptr<const walked_directory> parent;  // null for the operand
  std::string name;  // in the parent; the operand as given for the operand
  dev_t dev = 0;
  ino_t ino = 0;
  // The handle while some input of it (or of a directory below) holds it.
  // Used from the main thread only.
  mutable std::weak_ptr<const directory> open;
};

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
  // The walked directory that holds the entry; null for an operand.
  std::shared_ptr<const walked_directory> in;
};

// Without -r, one entry per operand. With -r, a directory operand (itself, not
// a symbolic link to one) is replaced by its entries, in byte order of their
// names, each subdirectory walked where it stands (depth first); every other
// entry stays in the list, to be classified as a named input is. Operands that
// are not directories stay as they are. Below an operand no link is followed:
// each directory is opened from its parent's handle, never by its path.
std::vector<input_entry> walk_operands(const std::vector<std::string> &operands);

// The open directory that holds the entry: an operand's directory part as the
// system resolves it; for a walked entry the directory that was walked,
// opened again from its parent when no handle is open, without following a
// link. Null when it cannot be opened or is no longer the directory that was
// walked. Called from the main thread only.
directory_ref open_entry_directory(const input_entry &entry);

// The bytes the entries hold, for estimating how long a run takes: the sizes
// of the regular files among them (an entry that is skipped adds nothing), or
// UINT64_MAX when one may be read whose size is not known (a FIFO or a device
// named with -c). Called from the main thread only.
uint64_t bytes_to_read(const std::vector<input_entry> &entries);

// For a directory that could not be read: writes "ARGV0: NAME: cannot read
// directory: REASON" and returns true (the run then ends with status 2).
// Returns false, writing nothing, for every other entry.
bool report_walk_error(const input_entry &entry);

} // namespace lzma
