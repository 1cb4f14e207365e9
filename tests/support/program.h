// Running the built program the way a user or a script does, in a scratch
// directory, and looking at what it leaves.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it:
// file systems mounted below it are detached first, and directories that a
// test made unreadable are opened up again. What still cannot be removed
// fails the running test, so that no test leaves anything in $TMPDIR.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

struct RunOptions {
  std::string program = "vizi";  // file in the build directory: vizi, unvizi, vizicat
  std::string argv0;             // empty: the program's full path
  bool empty_argv = false;       // start the process with argc == 0
  std::string cwd;               // empty: the current directory
  std::string stdin_data;        // written to the program's standard input
  std::string stdin_file;        // when set: standard input is this file instead
  std::string stdout_file;       // when set: standard output goes to this file
  bool close_stdout = false;     // start with descriptor 1 closed
  bool stdin_tty = false;        // standard input is a pseudo-terminal
  bool stdout_tty = false;       // standard output is a pseudo-terminal
  bool stderr_tty = false;       // standard error is a pseudo-terminal
  // Standard error is a socket that keeps each write apart (a sequenced-
  // packet one), so that RunResult::err_writes shows how the text was written.
  bool stderr_writes = false;
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;      // removed from the environment
  long fsize_limit = -1;         // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  bool fsize_signal = false;     // with fsize_limit: SIGXFSZ keeps its default action
  long descriptor_limit = -1;    // RLIMIT_NOFILE
  long address_limit = -1;       // RLIMIT_AS in bytes (not under a sanitizer)
  // When set: standard error is closed by the reader after this many lines,
  // as `2>&1 | head -1` does.
  size_t stderr_lines = 0;
  // RLIMIT_NPROC: processes and threads of the user, which binds any user but
  // root (with uid as another user, say); 1 leaves the program no threads.
  long process_limit = -1;
  // Run as this user (needs root), from a copy of the program that the user
  // can reach wherever the build lies; argv[0] still names the build's.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<int> ignored_signals;    // signals set to SIG_IGN before exec
  // Called in the parent once the child runs, with its pid; for signalling it.
  std::function<void(pid_t)> while_running;
  // When set: called in the parent with the write end of standard input, which
  // it may feed at its own pace; it is closed afterwards (stdin_data unused).
  std::function<void(int)> feed_stdin;
};

struct RunResult {
  int status = -1;         // exit status, or -1 when it died by a signal
  int signal = 0;          // the signal that ended it, or 0
  std::string out;         // standard output (or what the pseudo-terminal showed)
  std::string err;         // standard error
  std::vector<std::string> err_writes;  // with RunOptions::stderr_writes: each write to it
  // Peak resident memory of the child. It starts as a fork of the test, whose
  // pages count until exec: call malloc_trim(0) first when measuring tightly.
  long max_rss_kib = 0;
};

std::string binary_path(const std::string &program = "vizi");

RunResult run_program(const std::vector<std::string> &args, const RunOptions &options = {});

// Pointers to the texts of `strings`, ended by a null pointer: an argument or
// environment vector for execve or the option parser. It points into the
// strings, which must stay unchanged while it is used.
std::vector<char *> null_ended(std::vector<std::string> &strings);

// Options for a run in `dir` started as "vizi", so that messages begin "vizi: ".
RunOptions in_dir(const ScratchDir &dir);

// Runs options.program in `dir`, started under its bare name ("vizi",
// "unvizi", "vizicat": messages begin with it) unless options.argv0 names it
// otherwise.
RunResult run_in(const ScratchDir &dir, const std::vector<std::string> &args,
                 RunOptions options = {});

// Options that start `program` ("unvizi", "vizicat") instead of vizi.
RunOptions started_as(const std::string &program);

// Small file helpers; they fail the running test on an error.
void write_file(const std::string &path, const std::string &data);
std::string read_file(const std::string &path);
bool exists(const std::string &path);  // lstat: a dangling link exists
std::set<std::string> listing(const std::string &dir);  // names in dir, without . and ..
// The name in dir under which the program writes final_name until it is
// complete (".", the final name, "." and more); empty when there is none.
std::string temporary_output(const std::string &dir, const std::string &final_name);
std::string hex(const std::string &bytes);

// What a directory holds: every name under it (relative to it, subdirectories
// included) with what it is, a regular file's bytes or one of the marks below.
using Tree = std::map<std::string, std::string>;
inline constexpr char kTreeDir[] = "@dir";    // a directory (its names follow)
inline constexpr char kTreeFifo[] = "@fifo";  // a named pipe
inline constexpr char kTreeOther[] = "@other";  // a socket or a device
// A regular file that the test may not read (mode 0 when the test does not
// run as root): the program, which runs as the same user, may not either.
inline constexpr char kTreeUnreadable[] = "@unreadable";
std::string tree_link(const std::string &target);  // a symbolic link to target
Tree tree_of(const std::string &dir);

// Polls until the condition holds (every millisecond); false after ten
// seconds without it. For waiting on another process, never as a delay.
bool wait_for(const std::function<bool()> &condition);

// Deterministic data: text with repetitions, and bytes that do not compress.
std::string sample_text(size_t size);
std::string random_bytes(size_t size, unsigned seed);

// Compresses data in memory with the program itself (as a named file of that
// size would be), for making fixtures.
std::string compress_named(const std::string &data, const std::vector<std::string> &flags = {});

// Compresses data as the program does standard input: the size is not given
// and the stream ends with an end marker.
std::string compress_piped(const std::string &data, const std::vector<std::string> &flags = {});

} // namespace testing_support
