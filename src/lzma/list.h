// -l / --list: a table of what .lzma files hold. From the header and the file's
// size alone, so that it costs the same on any size; with -v from decoding every
// stream, as -t does.
#pragma once

#include <string>
#include <vector>

namespace lzma {

// Prints the table for the named files in order (standard input when names is
// empty) on standard output: a heading before the first row, one row per file,
// a totals row when two or more were listed. A file that cannot be read, is not
// a .lzma file or (with -v) does not decode gets a message naming it on standard
// error, and the others are still listed. Returns 0 when every file was listed
// whole, 1 otherwise. Changes nothing on disk.
int list_files(const std::vector<std::string> &names);

} // namespace lzma
