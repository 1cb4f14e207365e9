/*
 * Turns a file name into a shared handle on its directory; the handle owns the descriptor and
 * closes it when the last reference goes.
 */
#include "lzma/directory.h"

#include "lzma/naming.h"

#include <fcntl.h>
#include <unistd.h>

namespace lzma {

directory::~directory() { ::close(fd); }

directory_ref open_directory_of(const std::string &name) {
  const std::string path = directory_of(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  return std::make_shared<const directory>(fd, nullptr);
}

} // namespace lzma
