/*
 * Forks so that the limit binds only the child, whose exit status, 0 for true and otherwise
 * nonzero, carries the body's answer to the parent.
 */
#include "support/address_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

bool in_small_address_space(const std::function<bool()> &body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit limit = {256u << 20, 256u << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
      ::_exit(100);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testing_support
