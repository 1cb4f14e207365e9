// -l / --list: a table of what .lzma files hold. From the header and the file's
// size alone, so that it costs the same on any size; with -v from decoding every
// stream, as -t does.
#pragma once

#include <string>
#include <vector>

namespace lzma {

// Prints the table for the named files in order (standard input when names is
// empty) on standard output: a heading before the first row, one row per file
// as it is examined, a totals row when two or more were listed. With -r a
// directory operand stands for the regular files the walk finds in it
// (walk.h), each opened through its directory's handle, never through a link.
// A file that cannot be read, is not a .lzma file or (with -v) does not decode
// gets a message naming it on standard error, and the others are still listed;
// so does a walked entry that the walk's rules skip (a link, anything but a
// regular file, a directory that cannot be read). Returns 1 when some file
// could not be listed whole, else 2 when some walked entry was skipped, else 0.
// Changes nothing on disk.
int list_files(const std::vector<std::string> &names);

} // namespace lzma
