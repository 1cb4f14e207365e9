#include "support/name_races.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

int race_tries() {
  const char *text = std::getenv("VIZI_RACE_TRIES");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 150;
}

pid_t start_swapping(const std::string &a, const std::string &b) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (;;)
      (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  return pid;
}

void stop_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

} // namespace testing_support
