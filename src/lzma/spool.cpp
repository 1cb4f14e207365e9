/*
 * Opens the spool as an unnamed file, or as a named one unlinked at once, and later copies it out
 * in pieces of at most 64 KiB. The copy reads from offset 0 by explicit position, so it does not
 * matter where writing left the descriptor.
 */
#include "lzma/spool.h"

#include "codec/streams.h"
#include "lzma/exceptions.h"
#include "lzma/interrupt.h"
#include "lzma/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace lzma {
namespace {

// An empty TMPDIR counts as unset; otherwise the fallback name would land in the root directory.
std::string spool_directory() {
  const char *dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// A file system without unnamed files gets a named one, unlinked at once;
// a signal cannot end the process in between.
int open_named_then_unlinked(const std::string &dir) {
  std::string name = dir + "/.vizi-spool.XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  signals_held held;
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0)
    (void)::unlink(path.data());
  return fd;
}

} // namespace

int open_spool() {
  const std::string dir = spool_directory();
  // Any failure here, not just missing O_TMPFILE support, leads to the second attempt.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    fd = open_named_then_unlinked(dir);
  if (fd < 0)
    throw Exception("Cannot create a temporary file in " + dir + ": " + std::strerror(errno));
  return fd;
}

void copy_spool(int fd) {
  std::vector<char> buffer(1 << 16);
  CMyComPtr<ISequentialOutStream> out(new CStdOutFileStream);
  off_t offset = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw Exception("Read error");
    if (got == 0)
      return;
    if (WriteFully(out, buffer.data(), static_cast<size_t>(got)) != S_OK)
      throw Exception(settings.program_mode == MODE_COMPRESS ? "Write error while encoding"
                                                    : "Write error while decoding");
    // Advancing by what was read makes short reads harmless: 100000 bytes may come as 65536, then
    // 34464, then 0.
    offset += got;
  }
}

} // namespace lzma
