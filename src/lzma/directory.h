// Open directories that everything done to an input happens relative to: the
// input is opened, its output created, renamed and flushed and the input
// checked and removed through one handle, so that a directory of the path
// swapped for a link meanwhile cannot send any of it elsewhere.
#pragma once

#include <memory>
#include <string>

namespace lzma {

// An open directory, closed when the last holder lets go. `up` is the
// directory it was opened from while walking a tree, held open with it so
// that a neighbour is opened from an open parent (a chain as deep as the
// tree, no more).
struct directory {
  directory(int descriptor, std::shared_ptr<const directory> up)
      : fd(descriptor), parent(std::move(up)) {}
  ~directory();
  directory(const directory &) = delete;
  directory &operator=(const directory &) = delete;

  const int fd;
  const std::shared_ptr<const directory> parent;
};

using directory_ref = std::shared_ptr<const directory>;

// Opens the directory part of a name (directory_of) as the system resolves
// it, links followed: the user named that path. Read-only when it may be
// read, else as a bare handle (enough for all but the flush). Null when it
// cannot be opened.
directory_ref open_directory_of(const std::string &name);

} // namespace lzma
