// Runs one command and measures it: forks, execs, waits with wait4, and prints
// one line "wall_seconds maxrss_kib user_seconds system_seconds exit_status".
// Standard input and output of the command are redirected here, so that no
// shell stands between the clock and the program.
//
//   bench_runner [-i IN] [-o OUT] [-e ERR] [-C DIR] -- PROGRAM ARG...
//
// IN defaults to /dev/null, OUT and ERR to /dev/null as well (ERR "-" keeps
// this process's standard error).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_runner [-i IN] [-o OUT] [-e ERR] [-C DIR] -- PROGRAM ARG...\n");
  return 2;
}

double seconds(const struct timeval &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

void redirect(const std::string &name, int fd, int flags) {
  int opened = ::open(name.c_str(), flags, 0644);
  if (opened < 0 || ::dup2(opened, fd) < 0) {
    std::fprintf(stderr, "bench_runner: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
    _exit(127);
  }
  if (opened != fd)
    ::close(opened);
}

} // namespace

int main(int argc, char **argv) {
  std::string in = "/dev/null", out = "/dev/null", err = "/dev/null", dir;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc)
      return usage();
    if (a == "-i")
      in = argv[++i];
    else if (a == "-o")
      out = argv[++i];
    else if (a == "-e")
      err = argv[++i];
    else if (a == "-C")
      dir = argv[++i];
    else
      return usage();
  }
  if (i >= argc)
    return usage();

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_runner: fork");
    return 1;
  }
  if (child == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      std::perror("bench_runner: chdir");
      _exit(127);
    }
    redirect(in, 0, O_RDONLY);
    redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
    if (err != "-")
      redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC);
    ::execv(argv[i], argv + i);
    std::fprintf(stderr, "bench_runner: cannot run %s: %s\n", argv[i], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  pid_t got;
  do {
    got = ::wait4(child, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (got < 0) {
    std::perror("bench_runner: wait4");
    return 1;
  }
  double wall = static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %.6f %.6f %d\n", wall, usage.ru_maxrss, seconds(usage.ru_utime),
              seconds(usage.ru_stime), code);
  return 0;
}
