#include "support/program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace testing_support {

ScratchDir::ScratchDir() {
  const char *base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, which is why
  // the pattern is copied into a writable, null-ended buffer.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vizi-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
  path_ = buffer.data();
  ::chmod(path_.c_str(), 0755);
}

namespace {

// The mount points at or below `dir`, deepest first (from /proc/self/mountinfo,
// whose fifth field is the mount point, with blanks and backslashes escaped).
std::vector<std::string> mounts_below(const std::string &dir) {
  std::vector<std::string> found;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string field, point;
    for (int i = 0; i < 5 && fields >> field; ++i)
      point = field;
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    if (unescaped.compare(0, dir.size() + 1, dir + "/") == 0)
      found.push_back(unescaped);
  }
  std::sort(found.begin(), found.end(), [](const std::string &a, const std::string &b) {
    return a.size() > b.size();
  });
  return found;
}

// Removes path and everything below it, going on past what fails.
void remove_tree(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    // A directory that a test made unreadable or read-only is opened up, so
    // that what it holds can go.
    if ((st.st_mode & 0700) != 0700)
      ::chmod(path.c_str(), 0700);
    for (const std::string &name : listing(path))
      remove_tree(path + "/" + name);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

} // namespace

ScratchDir::~ScratchDir() {
  if (path_.empty())
    return;
  // A file system that a test mounted in the directory and still holds.
  for (const std::string &point : mounts_below(path_))
    ::umount2(point.c_str(), MNT_DETACH);
  remove_tree(path_);
  if (exists(path_))
    ADD_FAILURE() << "cannot remove everything in " << path_;
}

std::string binary_path(const std::string &program) {
  return std::string(VIZI_BINARY_DIR) + "/" + program;
}

namespace {

// The programs as another user can start them. The build may lie below a
// directory that only its owner may enter (root's home, a `mktemp -d`), so a
// run as another user gets copies in a directory of their own under $TMPDIR
// (or /tmp) that everybody may enter: made once per test process, removed
// when it ends (by that process only, not by a child that forked from it).
class reachable_copies {
public:
  ~reachable_copies() {
    if (!dir_.empty() && ::getpid() == owner_)
      remove_tree(dir_);
  }

  // The copy of `program`; the build's own path when no copy can be made.
  std::string path_of(const std::string &program) {
    if (dir_.empty() && !make())
      return binary_path(program);
    return dir_ + "/" + program;
  }

private:
  bool make() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vizi-binary-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
      ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
      return false;
    }
    dir_ = buffer.data();
    owner_ = ::getpid();
    ::chmod(dir_.c_str(), 0755);
    std::ifstream from(binary_path("vizi"), std::ios::binary);
    std::ofstream to(dir_ + "/vizi", std::ios::binary);
    to << from.rdbuf();
    // Closing flushes the last buffered bytes, so the check of `to` below covers them. It also
    // ends the open for writing, which would make an exec of the copy fail as a busy text file.
    to.close();
    bool made = from && to && ::chmod((dir_ + "/vizi").c_str(), 0755) == 0;
    // The link target is relative, so both names lead to the copy beside them. After a first
    // failure, made short-circuits the remaining steps.
    for (const char *link : {"unvizi", "vizicat"})
      made = made && ::symlink("vizi", (dir_ + "/" + link).c_str()) == 0;
    if (!made)
      ADD_FAILURE() << "cannot copy the program into " << dir_;
    return made;
  }

  std::string dir_;
  pid_t owner_ = 0;
};

reachable_copies copies;

// The present flags are read and written back, so that only O_NONBLOCK is added.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Drains the child's pipes (and writes its input) until both outputs close.
void pump(int in_fd, const std::string &input, int out_fd, int err_fd, size_t err_lines,
          bool err_writes, RunResult &result) {
  size_t written = 0;
  if (in_fd >= 0 && input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_fd >= 0) {
      fds[n] = {out_fd, POLLIN, 0};
      out_i = n++;
    }
    if (err_fd >= 0) {
      fds[n] = {err_fd, POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    auto drain = [&](int &fd, int i, std::string &into) {
      if (i < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        return;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(out_fd, out_i, result.out);
    const size_t err_before = result.err.size();
    drain(err_fd, err_i, result.err);
    // Each read of the packet socket takes one write whole.
    if (err_writes && result.err.size() > err_before)
      result.err_writes.push_back(result.err.substr(err_before));
    if (err_lines > 0 && err_fd >= 0 &&
        static_cast<size_t>(std::count(result.err.begin(), result.err.end(), '\n')) >= err_lines) {
      ::close(err_fd);
      err_fd = -1;
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = ::write(in_fd, input.data() + written, input.size() - written);
      if (put > 0)
        written += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR)
        written = input.size();
      if (written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0)
    ::close(in_fd);
}

// The signals whose dispositions a child gets back from the test process:
// each one ignored or left as the program's start would find it.
const int kResetSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                             SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

} // namespace

RunResult run_program(const std::vector<std::string> &args, const RunOptions &options) {
  // A program that stops reading its input early must not take the test down.
  ::signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::string argv0 = options.argv0.empty() ? binary_path(options.program) : options.argv0;
  std::string path = options.uid != static_cast<uid_t>(-1) ? copies.path_of(options.program)
                                                           : binary_path(options.program);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int pty_master = -1, pty_slave = -1;
  bool any_tty = options.stdin_tty || options.stdout_tty || options.stderr_tty;
  if (any_tty && ::openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return result;
  }
  bool pipe_in = !options.stdin_tty && options.stdin_file.empty();
  bool pipe_out = !options.stdout_tty && options.stdout_file.empty() && !options.close_stdout;
  bool pipe_err = !options.stderr_tty;
  if ((pipe_in && ::pipe(in_pipe) != 0) || (pipe_out && ::pipe(out_pipe) != 0) ||
      (pipe_err && !options.stderr_writes && ::pipe(err_pipe) != 0) ||
      (pipe_err && options.stderr_writes &&
       ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err_pipe) != 0)) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }

  // Everything the child needs is prepared before fork: it only calls
  // async-signal-safe functions.
  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool dropped = options.env.count(key) > 0;
    for (const auto &u : options.unset_env)
      dropped = dropped || u == key;
    if (!dropped)
      env_strings.push_back(entry);
  }
  for (const auto &kv : options.env)
    env_strings.push_back(kv.first + "=" + kv.second);
  std::vector<char *> envp = null_ended(env_strings);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(argv0);
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char *> argv =
      options.empty_argv ? std::vector<char *>{nullptr} : null_ended(arg_strings);
  int stdin_file_fd = -1, stdout_file_fd = -1;
  if (!options.stdin_file.empty())
    stdin_file_fd = ::open(options.stdin_file.c_str(), O_RDONLY);
  if (!options.stdout_file.empty())
    stdout_file_fd = ::open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // The signals the child resets are held back from fork until the child has
  // reset them: one sent at once (a test may signal the run the moment it
  // starts) would otherwise meet the dispositions of this process, which
  // ignores SIGPIPE, and be dropped. Held back, it stays pending through
  // the reset and is taken by the child when it unblocks everything.
  sigset_t reset_signals, previous_mask;
  sigemptyset(&reset_signals);
  for (int sig : kResetSignals)
    sigaddset(&reset_signals, sig);
  ::pthread_sigmask(SIG_BLOCK, &reset_signals, &previous_mask);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (any_tty)
      ::setsid();
    if (options.stdin_tty)
      ::dup2(pty_slave, 0);
    else if (stdin_file_fd >= 0)
      ::dup2(stdin_file_fd, 0);
    else
      ::dup2(in_pipe[0], 0);
    if (options.stdout_tty)
      ::dup2(pty_slave, 1);
    else if (stdout_file_fd >= 0)
      ::dup2(stdout_file_fd, 1);
    else if (!options.close_stdout)
      ::dup2(out_pipe[1], 1);
    if (options.stderr_tty)
      ::dup2(pty_slave, 2);
    else
      ::dup2(err_pipe[1], 2);
    if (options.close_stdout)
      ::close(1);
    for (int fd = 3; fd < 1024; ++fd)
      ::close(fd);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
      ::_exit(126);
    for (int sig : options.ignored_signals)
      ::signal(sig, SIG_IGN);
    for (int sig : kResetSignals)
      if (std::find(options.ignored_signals.begin(), options.ignored_signals.end(), sig) ==
          options.ignored_signals.end())
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Signals that dump core would leave a core file in the directory looked at.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.fsize_limit >= 0) {
      ::signal(SIGXFSZ, options.fsize_signal ? SIG_DFL : SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(options.fsize_limit),
                             static_cast<rlim_t>(options.fsize_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.descriptor_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.descriptor_limit),
                             static_cast<rlim_t>(options.descriptor_limit)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.address_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.address_limit),
                             static_cast<rlim_t>(options.address_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (options.gid != static_cast<gid_t>(-1)) {
      ::setgroups(0, nullptr);
      if (::setgid(options.gid) != 0)
        ::_exit(126);
    }
    if (options.uid != static_cast<uid_t>(-1) && ::setuid(options.uid) != 0)
      ::_exit(126);
    // After setuid, which would otherwise refuse the exec over the limit.
    if (options.process_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.process_limit),
                             static_cast<rlim_t>(options.process_limit)};
      ::setrlimit(RLIMIT_NPROC, &limit);
    }
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  if (stdin_file_fd >= 0)
    ::close(stdin_file_fd);
  if (stdout_file_fd >= 0)
    ::close(stdout_file_fd);
  if (pipe_in)
    ::close(in_pipe[0]);
  if (pipe_out)
    ::close(out_pipe[1]);
  if (pipe_err)
    ::close(err_pipe[1]);
  if (pty_slave >= 0)
    ::close(pty_slave);
  if (pipe_in && !options.feed_stdin)
    set_nonblocking(in_pipe[1]);

  if (options.while_running)
    options.while_running(pid);
  if (options.feed_stdin && pipe_in) {
    options.feed_stdin(in_pipe[1]);
    ::close(in_pipe[1]);
    pipe_in = false;
  }

  // The pseudo-terminal's output is collected as standard output when standard
  // output is the terminal, else as standard error.
  std::string tty_text;
  RunResult collected;
  int err_source = pipe_err ? err_pipe[0] : -1;
  int out_source = pipe_out ? out_pipe[0] : -1;
  pump(pipe_in ? in_pipe[1] : -1, options.stdin_data, out_source, err_source,
       options.stderr_lines, options.stderr_writes, collected);
  if (pty_master >= 0) {
    // The slave side is closed once the child is gone; read until then.
    char buffer[4096];
    for (;;) {
      ssize_t got = ::read(pty_master, buffer, sizeof buffer);
      if (got > 0) {
        tty_text.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR)
        continue;
      break;
    }
    ::close(pty_master);
  }
  int status = 0;
  struct rusage usage;
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.out = options.stdout_tty ? tty_text : collected.out;
  result.err = options.stderr_tty && !options.stdout_tty ? tty_text : collected.err;
  if (options.stderr_tty && options.stdout_tty)
    result.err = tty_text;
  result.err_writes = collected.err_writes;
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out)
    ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream s;
  // Inserting an empty file sets the failbit of s, but str() still gives the empty string, so an
  // empty file needs no special case.
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives the same empty set as an empty one, without failing the
// test. The set also sorts the names, so callers do not depend on readdir's order.
std::set<std::string> listing(const std::string &dir) {
  std::set<std::string> names;
  DIR *d = ::opendir(dir.c_str());
  if (!d)
    return names;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(d);
  return names;
}

std::string temporary_output(const std::string &dir, const std::string &final_name) {
  // For final_name "out" the prefix is ".out.", which matches ".out.1a" but neither "out" nor
  // ".outer". With several matches, the first in sorted order is returned.
  std::string prefix = "." + final_name + ".";
  for (const std::string &name : listing(dir))
    if (name.compare(0, prefix.size(), prefix) == 0)
      return name;
  return "";
}

bool wait_for(const std::function<bool()> &condition) {
  // A steady clock keeps the limit at ten seconds even if the system time is changed. The
  // condition is tested before the deadline, so one that already holds returns without sleeping.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<char *> null_ended(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  // For an empty string this points at its terminator, so an empty argument is passed on as "" and
  // does not end the vector early.
  for (std::string &s : strings)
    pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers;
}

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i)
      text += ' ';
    // Without the unsigned type, a byte such as 0xFF could be negative and index outside digits.
    // The bytes 0x5D 0x00 give "5D 00".
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string sample_text(size_t size) {
  static const char *words[] = {"archive ", "stream ", "window ", "match ", "literal ",
                                "header ",  "level ",  "\n",      "byte ",  "dictionary "};
  // The standard fixes the sequence of mt19937 for a given seed, and taking it modulo 10 avoids
  // the library's distributions, whose results may differ between implementations. A shorter text
  // is thus a prefix of a longer one.
  std::mt19937 generator(7);
  std::string text;
  while (text.size() < size)
    text += words[generator() % 10];
  // The loop may overshoot by part of a word, so the text is cut to the exact size.
  text.resize(size);
  return text;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto &c : bytes)
    c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string compress_named(const std::string &data, const std::vector<std::string> &flags) {
  ScratchDir dir;
  write_file(dir / "input", data);
  std::vector<std::string> args = flags;
  args.push_back("-c");
  args.push_back("input");
  // Running inside the scratch directory lets the program be given the bare name "input". The
  // result comes back through the pipe, so the directory can go when this function returns.
  RunOptions options;
  options.cwd = dir.path();
  RunResult r = run_program(args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

RunOptions in_dir(const ScratchDir &dir) {
  RunOptions options;
  options.cwd = dir.path();
  options.argv0 = "vizi";
  return options;
}

RunResult run_in(const ScratchDir &dir, const std::vector<std::string> &args,
                 RunOptions options) {
  if (options.argv0.empty())
    options.argv0 = options.program;
  options.cwd = dir.path();
  return run_program(args, options);
}

RunOptions started_as(const std::string &program) {
  RunOptions options;
  options.program = program;
  return options;
}

std::string compress_piped(const std::string &data, const std::vector<std::string> &flags) {
  RunOptions options;
  options.stdin_data = data;
  // The program gets the flags and no file name; its input ends when pump closes the pipe after
  // the last byte.
  RunResult r = run_program(flags, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string tree_link(const std::string &target) { return "@link:" + target; }

static void describe(const std::string &dir, const std::string &prefix, Tree &tree) {
  for (const std::string &name : listing(dir)) {
    std::string path = dir + "/" + name, shown = prefix + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      ADD_FAILURE() << "cannot examine " << path;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      tree[shown] = tree_link(std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    } else if (S_ISDIR(st.st_mode)) {
      tree[shown] = kTreeDir;
      describe(path, shown + "/", tree);
    } else if (S_ISFIFO(st.st_mode)) {
      tree[shown] = kTreeFifo;
    } else if (!S_ISREG(st.st_mode)) {
      tree[shown] = kTreeOther;
    } else if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
      tree[shown] = kTreeUnreadable;
    } else {
      tree[shown] = read_file(path);
    }
  }
}

Tree tree_of(const std::string &dir) {
  Tree tree;
  describe(dir, "", tree);
  return tree;
}

} // namespace testing_support
