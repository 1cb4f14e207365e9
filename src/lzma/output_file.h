// A named output appears whole or not at all: it is written under a temporary
// name in its directory and renamed to its final name once complete. Every
// step works relative to the directory handle of the input, which holds the
// output too.
#pragma once

#include "lzma/interrupt.h"

#include <string>
#include <sys/stat.h>

namespace lzma {

// The owner of an output while it lives under its temporary name, and the
// only code that arms the signal handler's removal of one: armed when the
// file is created, disarmed when it takes its final name, removed by
// abandon() or by the destructor otherwise. It can be moved, never copied, so
// that exactly one owner can remove the file.
class pending_output {
public:
  pending_output() = default;
  ~pending_output() { abandon(); }
  pending_output(pending_output &&other) noexcept;
  pending_output &operator=(pending_output &&other) noexcept;
  pending_output(const pending_output &) = delete;
  pending_output &operator=(const pending_output &) = delete;

  // Checks the final name `base` in the directory open as dir_fd and creates
  // the output beside it under a temporary name (".", the base name, "." and
  // six random characters), new with bits 0600 (less the umask), its removal
  // armed before a signal can strike. Without -f nothing may exist under the
  // final name; with -f what exists there must lead to a regular file other
  // than `input` (it will be replaced, a link never followed). Returns the new
  // file's descriptor, or -1 when it cannot be made: nothing is pending then,
  // and errno is the open's error when the file could not be opened, else 0.
  int create(int dir_fd, const std::string &base, const struct stat &input);

  // Gives the finished, flushed and closed output its final name: without -f
  // only when nothing has appeared under that name meanwhile. Returns true
  // when it has that name (nothing is pending any more); false after the
  // temporary file was removed.
  bool publish();

  // Removes the temporary file now, if one is pending.
  void abandon();

private:
  int dir_fd_ = -1;
  std::string base_;       // the final name in the directory
  std::string temporary_;  // the name while pending
  int slot_ = removal_table::none;
};

// Flushes the directory open as dir_fd, so that the new name is on disk
// before the input goes; false when that failed. A directory open only as a
// bare handle, or a file system that cannot flush one, has nothing to flush.
bool flush_output_directory(int dir_fd);

} // namespace lzma
