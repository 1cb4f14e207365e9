// Where the output of an input to standard output (-c) waits while earlier
// inputs are still being written there: a temporary file without a name, so
// that nothing is left behind however the run ends, and memory stays bounded
// whatever the size of the output.
#pragma once

namespace lzma {

// Creates the file in $TMPDIR (or /tmp) and returns its descriptor, open for
// reading and writing. Throws Exception when it cannot be created.
int open_spool();

// Copies everything written to the spool open as fd to standard output.
// Throws Exception("Write error while encoding") (or "... decoding") when
// standard output fails.
void copy_spool(int fd);

} // namespace lzma
