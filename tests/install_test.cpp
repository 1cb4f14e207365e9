// Installing: `cmake --install` with a prefix or a DESTDIR (with spaces) puts
// the program, its two other names, the manual page and the completion file in
// place, and nothing else; the installed names behave as they say; `make
// install` does the same without building anything, and `make uninstall` takes
// everything away again.
// Also: the manual page passes groff's lint and describes every option and the
// presets as they are, and the completion script loads and completes.
#include "lzma/container.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace testing_support;

namespace {

const std::string kSource = VIZI_SOURCE_DIR;
const std::string kBuild = VIZI_BINARY_DIR;

// The full path of a program found in PATH, or "" when there is none.
std::string find_in_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return "";
}

struct Outcome {
  int status = -1;  // exit status, -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `args` (args[0] a path) in `cwd` with standard input from `stdin_path`,
// without the variables a calling make passes down (its flags and jobserver)
// and without DESTDIR, with `extra_env` ("NAME=value") added or put in place of
// a variable of the same name, and returns what it wrote.
Outcome run(const std::vector<std::string> &args, const std::string &cwd,
            const std::string &stdin_path = "/dev/null",
            const std::vector<std::string> &extra_env = {}) {
  ScratchDir io;
  const std::string out_path = io / "out", err_path = io / "err";
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    const bool replaced =
        std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string &extra) {
          return extra.compare(0, name.size() + 1, name + "=") == 0;
        });
    if (name != "MAKEFLAGS" && name != "MFLAGS" && name != "MAKELEVEL" && name != "MAKEOVERRIDES" &&
        name != "DESTDIR" && !replaced)
      env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> arg_strings = args;
  std::vector<char *> argv = null_ended(arg_strings), envp = null_ended(env);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(stdin_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
      _exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome outcome;
  int wstatus = 0;
  if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid) {
    ADD_FAILURE() << "cannot run " << args[0];
    return outcome;
  }
  if (WIFEXITED(wstatus))
    outcome.status = WEXITSTATUS(wstatus);
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

// `make ARGS...` in the source directory, for this test's own build directory.
// The program is already built there (the tests depend on it); the targets
// run here must leave it as it is, which the tests check, so that they never
// disturb the tests running beside them.
Outcome make(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
  args.insert(args.begin(), {find_in_path("make"), "-s", "-C", kSource, "BUILD=" + kBuild});
  return run(args, kSource, "/dev/null", env);
}

// `cmake --install` of this test's build directory with `prefix`, and DESTDIR
// set to `destdir` unless it is empty.
Outcome cmake_install(const std::string &prefix, const std::string &destdir = "") {
  std::vector<std::string> env;
  if (!destdir.empty())
    env.push_back("DESTDIR=" + destdir);
  return run({find_in_path("cmake"), "--install", kBuild, "--prefix", prefix}, kSource, "/dev/null",
             env);
}

std::string link_target(const std::string &path) {
  char buffer[4096];
  ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// What an install leaves under the prefix: a file with its mode and the file
// it is a copy of, or a relative symbolic link.
struct Installed {
  std::string path;  // under the prefix
  std::string copy_of;  // source file, or "" for a link
  mode_t mode;
  std::string link;  // link target, for links
};

const std::vector<Installed> kInstalled = {
    {"bin/vizi", kBuild + "/vizi", 0755, ""},
    {"bin/unvizi", "", 0, "vizi"},
    {"bin/vizicat", "", 0, "vizi"},
    {"share/man/man1/vizi.1", kSource + "/doc/vizi.1", 0644, ""},
    {"share/man/man1/unvizi.1", "", 0, "vizi.1"},
    {"share/man/man1/vizicat.1", "", 0, "vizi.1"},
    {"share/bash-completion/completions/vizi", kSource + "/completion/vizi.bash", 0644, ""},
    {"share/bash-completion/completions/unvizi", "", 0, "vizi"},
    {"share/bash-completion/completions/vizicat", "", 0, "vizi"},
};

// Checks that everything of kInstalled is under `prefix`, as it should be.
void expect_installed(const std::string &prefix) {
  for (const Installed &item : kInstalled) {
    SCOPED_TRACE(item.path);
    std::string path = prefix + "/" + item.path;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << "missing";
    if (item.copy_of.empty()) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(link_target(path), item.link);
      EXPECT_EQ(::stat(path.c_str(), &st), 0) << "dangling link";
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, item.mode);
      EXPECT_TRUE(read_file(path) == read_file(item.copy_of)) << "differs from " << item.copy_of;
    }
  }
}

// Every file under `dir`, as paths relative to it.
std::set<std::string> files_under(const std::string &dir, const std::string &relative = "") {
  std::set<std::string> found;
  for (const std::string &name : listing(dir + relative)) {
    std::string path = relative + "/" + name;
    struct stat st;
    if (::lstat((dir + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::set<std::string> inside = files_under(dir, path);
      found.insert(inside.begin(), inside.end());
    } else {
      found.insert(path);
    }
  }
  return found;
}

// The modification time of a file of the build, to the nanosecond.
std::pair<time_t, long> modified(const std::string &path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

class InstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (find_in_path("cmake").empty())
      GTEST_SKIP() << "cmake is not installed";
  }
  ScratchDir scratch_;
};

TEST_F(InstallTest, CmakeInstallWithAPrefixThatHasASpace) {
  const std::string prefix = scratch_ / "my prefix";
  Outcome installed = cmake_install(prefix);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  expect_installed(prefix);
  EXPECT_EQ(files_under(prefix).size(), kInstalled.size());
}

TEST_F(InstallTest, CmakeInstallIntoADestdirThatHasASpace) {
  const std::string dest = scratch_ / "stage dir";
  Outcome installed = cmake_install("/usr", dest);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  expect_installed(dest + "/usr");
  EXPECT_EQ(files_under(dest).size(), kInstalled.size());
}

TEST_F(InstallTest, InstalledNamesBehaveAsTheySay) {
  const std::string prefix = scratch_ / "usr";
  Outcome installed = cmake_install(prefix);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  ScratchDir work;
  const std::string data = sample_text(50000);
  write_file(work / "notes", data);

  Outcome compressed = run({prefix + "/bin/vizi", "notes"}, work.path());
  ASSERT_EQ(compressed.status, 0) << compressed.err;
  EXPECT_EQ(compressed.err, "");
  ASSERT_TRUE(exists(work / "notes.lzma"));
  ASSERT_FALSE(exists(work / "notes"));
  const std::string packed = read_file(work / "notes.lzma");

  // vizicat: decompresses to standard output and keeps its input.
  Outcome shown = run({prefix + "/bin/vizicat", "notes.lzma"}, work.path());
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_TRUE(shown.out == data);
  EXPECT_FALSE(exists(work / "notes"));
  EXPECT_TRUE(read_file(work / "notes.lzma") == packed);

  // vizicat as a filter, as in a tar pipeline.
  Outcome piped = run({prefix + "/bin/vizicat"}, work.path(), work / "notes.lzma");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == data);

  // unvizi: decompresses the named file in place of its input.
  Outcome restored = run({prefix + "/bin/unvizi", "notes.lzma"}, work.path());
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.err, "");
  EXPECT_EQ(restored.out, "");
  EXPECT_FALSE(exists(work / "notes.lzma"));
  ASSERT_TRUE(exists(work / "notes"));
  EXPECT_TRUE(read_file(work / "notes") == data);

  // unvizi refuses a name without a compressed suffix, as decompression does.
  Outcome refused = run({prefix + "/bin/unvizi", "notes"}, work.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "notes:  unknown suffix -- unchanged\n");
}

class MakeInstallTest : public InstallTest {
protected:
  void SetUp() override {
    InstallTest::SetUp();
    if (find_in_path("make").empty())
      GTEST_SKIP() << "make is not installed";
  }
};

// `make install` after `make` only installs: the commands it would run build
// and configure nothing, and running it leaves the build as it was.
TEST_F(MakeInstallTest, InstallsWithoutRebuilding) {
  const std::string dest = scratch_ / "stage dir";
  Outcome planned = make({"-n", "install", "DESTDIR=" + dest, "PREFIX=/usr"});
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.out.find("cmake --install"), std::string::npos) << planned.out;
  EXPECT_EQ(planned.out.find("--build"), std::string::npos) << planned.out;
  EXPECT_EQ(planned.out.find(" -S "), std::string::npos) << planned.out;

  const auto program_before = modified(kBuild + "/vizi");
  const auto cache_before = modified(kBuild + "/CMakeCache.txt");
  Outcome installed = make({"install", "DESTDIR=" + dest, "PREFIX=/usr"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  expect_installed(dest + "/usr");
  EXPECT_EQ(files_under(dest).size(), kInstalled.size());
  EXPECT_EQ(modified(kBuild + "/vizi"), program_before);
  EXPECT_EQ(modified(kBuild + "/CMakeCache.txt"), cache_before);
}

TEST_F(MakeInstallTest, UninstallRemovesEverything) {
  const std::string dest = scratch_ / "stage dir";
  Outcome installed = make({"install", "DESTDIR=" + dest, "PREFIX=/opt/my vizi"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  expect_installed(dest + "/opt/my vizi");
  // A file of someone else's beside them stays.
  write_file(dest + "/opt/my vizi/bin/other", "x");

  Outcome removed = make({"uninstall", "DESTDIR=" + dest, "PREFIX=/opt/my vizi"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_EQ(files_under(dest), std::set<std::string>{"/opt/my vizi/bin/other"});
}

// What a target needs. On a bare machine (no make, no compiler, no sudo; here
// a PATH with nothing but what the script itself runs) it names what is missing
// and how root installs it.
TEST(InstallDeps, OnABareMachineSaysHowRootInstallsWhatIsMissing) {
  ScratchDir bin;
  for (const char *tool : {"sh", "id", "dpkg-query"}) {
    const std::string found = find_in_path(tool);
    if (found.empty())
      GTEST_SKIP() << tool << " is not installed";
    ASSERT_EQ(::symlink(found.c_str(), (bin / tool).c_str()), 0);
  }
  Outcome bare = run({bin / "sh", kSource + "/scripts/install-deps", "build"}, bin.path(),
                     "/dev/null", {"PATH=" + bin.path()});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "missing for build: cmake g++ make pkg-config liblzma-dev\n"
                      "install them as root with: apt-get install cmake g++ make pkg-config "
                      "liblzma-dev\n");
}

// With everything a target needs in place (as it is where these tests were
// built), it says so and installs nothing.
TEST(InstallDeps, SaysWhenEverythingIsThere) {
  Outcome present = run({"/bin/sh", kSource + "/scripts/install-deps", "build", "check"}, kSource);
  EXPECT_EQ(present.status, 0) << present.err;
  EXPECT_EQ(present.out, "everything for build check is already there\n");
  EXPECT_EQ(present.err, "");
}

// As root it names what it installs and then what it installed; a package
// that did not bring what is looked for is named as still missing (status 1).
// Here root, apt-get and the packages are stand-ins in a bare PATH: the
// stand-in apt-get puts a tool of each package's name in place (pkg-config
// then answers for liblzma-dev), except those of SKIP.
TEST(InstallDeps, AsRootNamesWhatItInstalled) {
  struct Case {
    std::string skip, out, err;
    int status;
  };
  const Case cases[] = {
      {"", "installing for build: cmake g++ make pkg-config liblzma-dev\n"
           "installed for build: cmake g++ make pkg-config liblzma-dev\n", "", 0},
      {"g++", "installing for build: cmake g++ make pkg-config liblzma-dev\n"
              "installed for build: cmake make pkg-config liblzma-dev\n",
       "still missing for build: g++\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("skipped: " + c.skip);
    ScratchDir bin;
    for (const char *tool : {"sh", "dpkg-query", "chmod"}) {
      const std::string found = find_in_path(tool);
      if (found.empty())
        GTEST_SKIP() << tool << " is not installed";
      ASSERT_EQ(::symlink(found.c_str(), (bin / tool).c_str()), 0);
    }
    write_file(bin / "id", "#!/bin/sh\necho 0\n");
    write_file(bin / "apt-get",
               "#!/bin/sh\n"
               "for a; do\n"
               "  case $a in -* | *=* | update | install | \"$SKIP\") ;;\n"
               "  *) printf '#!/bin/sh\\nexit 0\\n' > \"$BIN/$a\" && chmod +x \"$BIN/$a\" ;;\n"
               "  esac\n"
               "done\n");
    ASSERT_EQ(::chmod((bin / "id").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((bin / "apt-get").c_str(), 0755), 0);
    Outcome root = run({bin / "sh", kSource + "/scripts/install-deps", "build"}, bin.path(),
                       "/dev/null", {"PATH=" + bin.path(), "BIN=" + bin.path(), "SKIP=" + c.skip});
    EXPECT_EQ(root.out, c.out);
    EXPECT_EQ(root.err, c.err);
    EXPECT_EQ(root.status, c.status);
    EXPECT_EQ(exists(bin / "g++"), c.skip.empty());
  }
}

// The manual page.

std::string manual_page() { return read_file(kSource + "/doc/vizi.1"); }

TEST(ManualPage, PassesGroffLint) {
  std::string groff = find_in_path("groff");
  if (groff.empty())
    GTEST_SKIP() << "groff is not installed";
  Outcome lint = run({groff, "-man", "-ww", "-z", kSource + "/doc/vizi.1"}, kSource);
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");
}

// The manual says what the program does; what was measured on some machine
// (times, ratios of runs, load averages, instruction counts) belongs to the
// benchmark's notes, to which it points.
TEST(ManualPage, KeepsBenchmarkFiguresOut) {
  const std::string page = manual_page();
  for (const char *figure : {"load average", "callgrind", "cachegrind", "wall time", "CPU time",
                             "Measured", "times as long", "EPYC", "median"})
    EXPECT_EQ(page.find(figure), std::string::npos) << figure;
  EXPECT_FALSE(std::regex_search(page, std::regex("[0-9]\\.[0-9]+ times"))) << "a ratio of runs";
  EXPECT_NE(page.find("bench/README.md"), std::string::npos);
}

// The README's lines of shell commands, in the ```sh blocks of the section
// headed `title`.
std::vector<std::string> readme_commands(const std::string &title) {
  std::istringstream lines(read_file(kSource + "/README.md"));
  std::vector<std::string> commands;
  bool in_section = false, in_block = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0)
      in_section = line == "## " + title;
    else if (in_section && line.rfind("```", 0) == 0)
      in_block = !in_block && line == "```sh";
    else if (in_section && in_block)
      commands.push_back(line.substr(0, line.find("  #")));
  }
  return commands;
}

// Every command of the install section that is shown with sudo is shown as
// root without it too, for a machine that has no sudo.
TEST(Readme, InstallingShowsTheRootFormBesideSudo) {
  const std::vector<std::string> commands = readme_commands("Installing");
  size_t with_sudo = 0;
  for (const std::string &line : commands) {
    const size_t at = line.find("sudo ");
    if (at == std::string::npos)
      continue;
    ++with_sudo;
    std::string as_root = line;
    as_root.erase(at, 5);
    while (!as_root.empty() && as_root.back() == ' ')
      as_root.pop_back();
    EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                           [&](std::string other) {
                             while (!other.empty() && other.back() == ' ')
                               other.pop_back();
                             return other == as_root;
                           }),
              commands.end())
        << "no root form of: " << line;
  }
  EXPECT_GE(with_sudo, 3u);
}

// The quick start begins where a bare machine begins: without the source,
// which comes by git or as a tarball; its two commands stay two.
TEST(Readme, QuickStartSaysWhereTheSourceComesFrom) {
  const std::string readme = read_file(kSource + "/README.md");
  const size_t start = readme.find("\n## Quick start\n");
  ASSERT_NE(start, std::string::npos);
  const std::string quick = readme.substr(start, readme.find("\n## ", start + 1) - start);
  const size_t bootstrap = quick.find("sh scripts/install-deps check");
  ASSERT_NE(bootstrap, std::string::npos);
  EXPECT_LT(quick.find("git clone "), bootstrap);
  EXPECT_LT(quick.find("tar xzf "), bootstrap);
  EXPECT_EQ(readme_commands("Quick start"),
            (std::vector<std::string>{"sh scripts/install-deps check",
                                      "make && build/vizi -c README.md > build/README.md.lzma && "
                                      "build/vizi -lv build/README.md.lzma",
                                      "make check"}));
}

// The options of OPTIONS before its expert options are the options of the help
// text, long and short, both ways; the expert options have entries of their
// own and are not in the help.
TEST(ManualPage, HelpShowsEveryOrdinaryOptionOfTheManual) {
  Outcome help = run({kBuild + "/vizi", "--help"}, kSource);
  ASSERT_EQ(help.status, 0);
  std::set<std::string> in_help;
  std::regex help_option("(^|[ .])(-[a-zA-Z0-9]|--[a-z]+(-[a-z]+)*)\\b");
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0)
      continue;  // the usage line, with the program's path
    // The options stand before the column of their descriptions.
    const std::string options = line.substr(0, std::min<size_t>(line.size(), 19));
    for (std::sregex_iterator i(options.begin(), options.end(), help_option), end; i != end; ++i)
      in_help.insert((*i)[2]);
  }
  ASSERT_TRUE(in_help.count("-c") && in_help.count("--stdout")) << help.out;

  const std::string page = manual_page();
  const size_t options_at = page.find("\n.SH OPTIONS\n");
  const size_t experts_at = page.find("\n.SS Expert options\n");
  ASSERT_NE(options_at, std::string::npos);
  ASSERT_NE(experts_at, std::string::npos);
  // The first line of each entry names its options, in the manual's escapes.
  std::set<std::string> in_manual;
  std::regex entry("\n\\.TP\n\\.B[IR]? ([^\n]*)");
  std::regex manual_option("\\\\-(\\\\-)?([a-zA-Z0-9]+(\\\\-[a-z]+)*)");
  const std::string ordinary = page.substr(options_at, experts_at - options_at);
  for (std::sregex_iterator i(ordinary.begin(), ordinary.end(), entry), end; i != end; ++i) {
    const std::string names = (*i)[1];
    for (std::sregex_iterator j(names.begin(), names.end(), manual_option), none; j != none;
         ++j) {
      std::string name = std::regex_replace((*j)[2].str(), std::regex("\\\\-"), "-");
      in_manual.insert(((*j)[1].matched ? "--" : "-") + name);
    }
  }
  // The manual gives the levels as "-1 .. -9", the help as two ranges.
  in_help.erase("-2");
  in_help.erase("-3");
  EXPECT_EQ(in_help, in_manual);

  for (const char *expert : {"A", "D", "F"}) {
    EXPECT_NE(page.find(std::string("\n.TP\n.BI \\-") + expert + " ", experts_at),
              std::string::npos)
        << "no entry for -" << expert;
    EXPECT_EQ(in_help.count(std::string("-") + expert), 0u);
  }
  EXPECT_NE(page.find("\n.TP\n.BI \\-\\-encoder=", experts_at), std::string::npos);
  EXPECT_EQ(in_help.count("--encoder"), 0u);
}

// The levels table shows the presets the program really uses.
TEST(ManualPage, LevelsTableMatchesThePresets) {
  const std::string page = manual_page();
  size_t start = page.find(".SS Compression levels");
  ASSERT_NE(start, std::string::npos);
  size_t begin = page.find(".EX\n", start), finish = page.find(".EE\n", start);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(finish, std::string::npos);
  std::istringstream table(page.substr(begin + 4, finish - begin - 4));
  std::string line;
  int level = 0;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    int number;
    if (!(row >> number))
      continue;  // a heading line
    SCOPED_TRACE(line);
    ++level;
    ASSERT_EQ(number, level);
    const lzma::lzma_option &preset = lzma::option_mapping[level];
    double dictionary, compress, decompress;
    std::string unit, mode, finder, unit2, unit3;
    int fast;
    ASSERT_TRUE(row >> dictionary >> unit >> mode >> finder >> fast >> compress >> unit2 >>
                decompress >> unit3);
    double bytes = dictionary * (unit == "KiB" ? 1024 : unit == "MiB" ? 1048576 : 0);
    EXPECT_EQ(bytes, static_cast<double>(preset.dictionary_size));
    const char *modes[] = {"fast", "normal", "max"};
    EXPECT_EQ(mode, modes[preset.algorithm]);
    EXPECT_EQ(std::wstring(finder.begin(), finder.end()), preset.match_finder);
    EXPECT_EQ(fast, preset.fast_bytes);
    // Compressing needs more than the dictionary, decompressing a little more.
    EXPECT_EQ(unit2, "MiB");
    EXPECT_EQ(unit3, "MiB");
    EXPECT_GT(compress * 1048576, bytes);
    EXPECT_GT(decompress * 1048576, bytes);
    EXPECT_LT(decompress * 1048576, bytes + 1048576);
  }
  EXPECT_EQ(level, 9);
}

// The completion script.

const std::string kCompletion = kSource + "/completion/vizi.bash";

// Loads the script in a bash of its own, sets the words of a command line with
// the cursor on the last word, calls the completion function in `cwd` and
// returns the candidates, sorted.
std::vector<std::string> complete(const std::string &bash, const std::vector<std::string> &words,
                                  const std::string &cwd) {
  std::vector<std::string> args = {
      bash, "--norc", "--noprofile", "-c",
      "source \"$1\" || exit 3; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
      "_vizi; for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done",
      "bash", kCompletion};
  args.insert(args.end(), words.begin(), words.end());
  Outcome outcome = run(args, cwd);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  std::vector<std::string> candidates;
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);)
    candidates.push_back(line);
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

class CompletionTest : public ::testing::Test {
protected:
  void SetUp() override {
    bash_ = find_in_path("bash");
    if (bash_.empty())
      GTEST_SKIP() << "bash is not installed";
  }
  std::string bash_;
};

TEST_F(CompletionTest, LoadsAndRegistersTheThreeNames) {
  Outcome loaded = run({bash_, "--norc", "--noprofile", "-c",
                        "source \"$1\" && complete -p vizi unvizi vizicat", "bash", kCompletion},
                       kSource);
  EXPECT_EQ(loaded.status, 0);
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.out,
            "complete -F _vizi vizi\ncomplete -F _vizi unvizi\ncomplete -F _vizi vizicat\n");
}

TEST_F(CompletionTest, CompletesOptions) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> expected;
  } cases[] = {
      {{"vizi", "--dec"}, {"--decompress"}},
      {{"vizi", "--te"}, {"--test"}},
      {{"vizi", "--ver"}, {"--verbose", "--verify", "--version"}},
      {{"vizi", "--veri"}, {"--verify"}},
      {{"vizi", "--no"}, {"--no-verify"}},
      {{"unvizi", "--k"}, {"--keep"}},
      {{"vizi", "--suf"}, {"--suffix="}},
      {{"vizi", "--format=a"}, {"--format=alone"}},
      {{"vizi", "--t"}, {"--test", "--threads="}},
      {{"vizi", "--th"}, {"--threads="}},
      {{"vizi", "--mem"}, {"--memory="}},
      {{"vizi", "--rec"}, {"--recursive"}},
      {{"vizi", "-T", ""}, {"0", "1", "16", "2", "4", "8"}},
      {{"vizi", "--threads=1"}, {"--threads=1", "--threads=16"}},
      {{"vizi", "--thr", "=", "8"}, {"8"}},
      {{"vizi", "-S", ""}, {".lzma", ".tlz"}},
      {{"vizi", "--suffix", "=", ".t"}, {".tlz"}},
      {{"vizi", "-A", ""}, {"0", "1", "2"}},
      {{"vizi", "--li"}, {"--license", "--list"}},
      {{"vizi", "--enc"}, {"--encoder="}},
      {{"vizi", "--encoder", "=", "mo"}, {"mode="}},
      {{"vizi", "--encoder=lc=1,mf=b"},
       {"--encoder=lc=1,mf=bt2", "--encoder=lc=1,mf=bt3", "--encoder=lc=1,mf=bt4"}},
      {{"vizi", "--encoder=mode=f"}, {"--encoder=mode=fast"}},
      {{"vizi", "--", "--dec"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words.back() + " after " + c.words.front());
    EXPECT_EQ(complete(bash_, c.words, dir.path()), c.expected);
  }
  // Every long option of the help text is offered after "--".
  Outcome help = run({kBuild + "/vizi", "--help"}, kSource);
  std::vector<std::string> all = complete(bash_, {"vizi", "--"}, dir.path());
  std::regex long_option("--[a-z]+(-[a-z]+)*");
  for (std::sregex_iterator i(help.out.begin(), help.out.end(), long_option), end; i != end;
       ++i) {
    std::string name = i->str();
    bool offered = std::find(all.begin(), all.end(), name) != all.end() ||
                   std::find(all.begin(), all.end(), name + "=") != all.end();
    EXPECT_TRUE(offered) << name;
  }
}

TEST_F(CompletionTest, OffersCompressedFilesWhenDecompressing) {
  ScratchDir dir;
  for (const char *name : {"a.lzma", "b.tlz", "c.txt", "d.lzma.txt"})
    write_file(dir / name, "x");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  const std::vector<std::string> every = {"a.lzma", "b.tlz", "c.txt", "d.lzma.txt", "sub"};
  const std::vector<std::string> compressed = {"a.lzma", "b.tlz", "sub"};
  struct Case {
    std::vector<std::string> words;
    const std::vector<std::string> *expected;
  } cases[] = {
      {{"vizi", ""}, &every},
      {{"vizi", "-k", ""}, &every},
      {{"vizi", "-d", ""}, &compressed},
      {{"vizi", "--decompress", ""}, &compressed},
      {{"vizi", "--dec", ""}, &compressed},
      {{"vizi", "-t", ""}, &compressed},
      {{"vizi", "-l", ""}, &compressed},
      {{"vizi", "--list", ""}, &compressed},
      {{"vizi", "--test", ""}, &compressed},
      {{"vizi", "-kdv", ""}, &compressed},
      {{"unvizi", ""}, &compressed},
      {{"/usr/bin/vizicat", ""}, &compressed},
      {{"vizi", "-d", "-z", ""}, &every},
      {{"vizicat", "-z", ""}, &every},
      {{"vizi", "-S", "-d", ""}, &every},     // -d is the suffix here
      {{"vizi", "-T", "-d", ""}, &every},     // and the thread count here
      {{"vizi", "--memory", "-t", ""}, &every},
      {{"vizi", "-rT", "2", "-d", ""}, &compressed},
      {{"vizi", "-S", ".x", "-d", ""}, &compressed},
      {{"vizi", "-d", "--", ""}, &compressed},
      {{"vizi", "-d", "--", "-t"}, nullptr},  // no file starts with "-t"
  };
  for (const Case &c : cases) {
    std::string line;
    for (const auto &w : c.words)
      line += w + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> got = complete(bash_, c.words, dir.path());
    if (c.expected)
      EXPECT_EQ(got, *c.expected);
    else
      EXPECT_TRUE(got.empty());
  }
  EXPECT_EQ(complete(bash_, {"unvizi", "a"}, dir.path()), std::vector<std::string>{"a.lzma"});
  EXPECT_EQ(complete(bash_, {"unvizi", "c"}, dir.path()), std::vector<std::string>{});
}

} // namespace
