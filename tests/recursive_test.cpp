// -r: directory operands walked depth first in byte order of the names, links
// never followed, every regular file treated as if it had been named.
#include "support/program.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// Messages built by link_refused and not_regular begin with this name, while the suffix messages
// begin with the file's own name, so the expected strings add it only where it belongs.
const std::string kArgv0 = "vizi";

void make_dir(const std::string &path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
// The target is stored as written and resolved from the directory holding the link, so "a.txt" in
// tree/link means tree/a.txt, wherever the test itself runs.
void make_link(const std::string &target, const std::string &path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// The contents differ from file to file, so an output that ends up under the wrong name or in the
// wrong order fails the comparison.
const std::string kA = sample_text(3000), kUpper = "upper case sorts first\n",
                  kC = sample_text(500), kD = "deep down\n", kPacked = "was packed already\n";

// tree/            B  a.txt  b.lzma  fifo  link -> a.txt  sub/  z/
// tree/sub/        c.txt  deeper/  dirlink -> ..
// tree/sub/deeper/ d
void make_tree(const ScratchDir &dir) {
  std::string t = dir / "tree";
  make_dir(t);
  write_file(t + "/a.txt", kA);
  write_file(t + "/B", kUpper);
  // Real compressed data, so that decompressing it in a later test yields b with kPacked in it.
  write_file(t + "/b.lzma", compress_named(kPacked));
  // Opening a FIFO that has no writer for reading would normally block, so the walk has to pass
  // over it by its type.
  ASSERT_EQ(::mkfifo((t + "/fifo").c_str(), 0644), 0);
  make_link("a.txt", t + "/link");
  make_dir(t + "/sub");
  write_file(t + "/sub/c.txt", kC);
  make_dir(t + "/sub/deeper");
  write_file(t + "/sub/deeper/d", kD);
  // Leads from tree/sub back to tree: a walk that followed it would come round to the same files
  // again.
  make_link("..", t + "/sub/dirlink");
  make_dir(t + "/z");
}

std::string link_refused(const std::string &name) {
  return kArgv0 + ": " + name +
         ": cowardly refusing to work on symbolic link (use --force to force encoding or decoding)\n";
}
std::string not_regular(const std::string &name) {
  return kArgv0 + ": " + name + ": doesn't exist or is not a regular file\n";
}

TEST(Recursive, CompressesEveryRegularFileInOrderAndSkipsLinks) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "with -f" : "without -f");
    ScratchDir dir;
    make_tree(dir);
    std::vector<std::string> args = {"-r", "-v", "tree"};
    if (forced)
      args.insert(args.begin(), "-f");
    RunResult r = run_in(dir, args);
    // The FIFO and the two links are skipped with and without -f, which makes the status 2
    // although the other files were coded.
    EXPECT_EQ(r.status, 2);

    // The verbose lines (shown by the name they begin with) and the skips, in
    // byte order of the names, depth first.
    std::string seen;
    // Takes standard error apart at each newline. Text after the last newline would be dropped.
    for (size_t start = 0, nl; (nl = r.err.find('\n', start)) != std::string::npos;
         start = nl + 1) {
      std::string line = r.err.substr(start, nl - start);
      // A percent sign marks a verbose line, which is cut at its first colon because its figures
      // don't matter here; a skip message is kept whole.
      bool verbose = line.find('%') != std::string::npos;
      seen += (verbose ? line.substr(0, line.find(':')) : line) + "\n";
    }
    // Upper case sorts before lower case in bytes, so B (0x42) comes before a.txt (0x61). Within
    // sub the order is c.txt, deeper, dirlink, and deeper is finished before dirlink is reported.
    // The empty z leaves no line.
    std::string expected = std::string("tree/B\n") + "tree/a.txt\n" +
                           (forced ? "tree/b.lzma\n"
                                   : "tree/b.lzma already has .lzma suffix -- unchanged\n") +
                           not_regular("tree/fifo") + link_refused("tree/link") +
                           "tree/sub/c.txt\n" + "tree/sub/deeper/d\n" +
                           link_refused("tree/sub/dirlink");
    EXPECT_EQ(seen, expected) << r.err;

    // The whole tree is compared, links, FIFO and directories included. Without -k the originals
    // are gone, so plain names such as a.txt must not appear.
    std::map<std::string, std::string> want = {
        {"B.lzma", compress_named(kUpper)}, {"a.txt.lzma", compress_named(kA)},
        {"b.lzma", compress_named(kPacked)}, {"fifo", kTreeFifo}, {"link", tree_link("a.txt")},
        {"sub", kTreeDir}, {"sub/c.txt.lzma", compress_named(kC)}, {"sub/deeper", kTreeDir},
        {"sub/deeper/d.lzma", compress_named(kD)}, {"sub/dirlink", tree_link("..")}, {"z", kTreeDir}};
    // With -f the suffix no longer protects b.lzma: it is compressed a second time, and its new
    // name gets a second suffix.
    if (forced) {
      want.erase("b.lzma");
      want["b.lzma.lzma"] = compress_named(compress_named(kPacked));
    }
    EXPECT_EQ(tree_of(dir / "tree"), want);
  }
}

TEST(Recursive, DecompressesWhatHasAKnownSuffixAndSkipsTheRest) {
  ScratchDir dir;
  make_tree(dir);
  // Status 2 is expected from this preparing run too, since it meets the FIFO, the links and
  // b.lzma. That file stays compressed once, so a single -d gives back kPacked.
  ASSERT_EQ(run_in(dir, {"-r", "-q", "tree"}).status, 2);
  // Written after the compressing run, so it is still without a suffix when -d finds it.
  write_file(dir / "tree/sub/plain.txt", "not compressed\n");
  // Both rounds share one directory and their order matters: the first, without -f, decompresses
  // the files, and the second finds nothing left to decompress.
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "with -f" : "without -f");
    std::vector<std::string> args = {"-d", "--recursive", "tree"};
    if (forced)
      args.insert(args.begin(), "-f");
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 2);
    std::string expected = not_regular("tree/fifo") + link_refused("tree/link") +
                           link_refused("tree/sub/dirlink") +
                           "tree/sub/plain.txt:  unknown suffix -- unchanged\n";
    if (forced) {
      // Everything was decompressed in the first round; what is left has no suffix.
      expected = "tree/B:  unknown suffix -- unchanged\n"
                 "tree/a.txt:  unknown suffix -- unchanged\n"
                 "tree/b:  unknown suffix -- unchanged\n" +
                 not_regular("tree/fifo") + link_refused("tree/link") +
                 "tree/sub/c.txt:  unknown suffix -- unchanged\n"
                 "tree/sub/deeper/d:  unknown suffix -- unchanged\n" +
                 link_refused("tree/sub/dirlink") +
                 "tree/sub/plain.txt:  unknown suffix -- unchanged\n";
    }
    EXPECT_EQ(r.err, expected);
    // One expected tree serves both rounds, because -f does not make an unknown suffix acceptable
    // and the second round changes nothing.
    std::map<std::string, std::string> want = {
        {"B", kUpper}, {"a.txt", kA}, {"b", kPacked}, {"fifo", kTreeFifo}, {"link", tree_link("a.txt")},
        {"sub", kTreeDir}, {"sub/c.txt", kC}, {"sub/deeper", kTreeDir}, {"sub/deeper/d", kD},
        {"sub/dirlink", tree_link("..")}, {"sub/plain.txt", "not compressed\n"}, {"z", kTreeDir}};
    EXPECT_EQ(tree_of(dir / "tree"), want);
  }
}

TEST(Recursive, WithoutTheOptionADirectoryKeepsItsMessage) {
  ScratchDir dir;
  make_tree(dir);
  auto before = tree_of(dir / "tree");
  // The refused directory comes first, to show that the operand after it is still worked on.
  RunResult r = run_in(dir, {"-f", "tree", "tree/sub/c.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kArgv0 + ": tree: cowardly refusing to work on directory\n");
  // The expected tree is the earlier snapshot with one file replaced, so any other change under
  // tree would show.
  before.erase("sub/c.txt");
  before["sub/c.txt.lzma"] = compress_named(kC);
  EXPECT_EQ(tree_of(dir / "tree"), before);
}

TEST(Recursive, OperandsKeepTheirOrderAndTheirOwnRules) {
  ScratchDir dir;
  make_tree(dir);
  write_file(dir / "first", "first\n");
  make_link("first", dir / "named-link");
  // A named link is followed with -f as before; a link to a directory named as
  // an operand is not walked (it is a link, not a directory).
  make_link("tree/sub", dir / "sub-link");
  RunResult r = run_in(dir, {"-r", "-k", "-f", "-c", "first", "tree/sub/deeper", "named-link",
                             "sub-link/"});
  // "sub-link/" names the directory itself: the walk goes in, and names what it
  // finds below that name.
  EXPECT_EQ(r.status, 2) << r.err;
  // The slash given with the operand is not doubled when an entry's name is joined to it.
  EXPECT_EQ(r.err, link_refused("sub-link/dirlink"));
  // With -c the results follow one another on standard output in operand order: first, then d from
  // tree/sub/deeper, first again through named-link, and last c.txt and deeper/d from below
  // sub-link/.
  EXPECT_EQ(r.out, compress_named("first\n", {"-c"}) + compress_named(kD, {"-c"}) +
                       compress_named("first\n", {"-c"}) + compress_named(kC, {"-c"}) +
                       compress_named(kD, {"-c"}));

  // Without the slash, and without -f, the operand is the link itself and is refused under its own
  // name.
  RunResult link = run_in(dir, {"-r", "sub-link"});
  EXPECT_EQ(link.status, 2);
  EXPECT_EQ(link.err, link_refused("sub-link"));
}

TEST(Recursive, UnreadableDirectoryIsReportedWhereItStands) {
  ScratchDir dir;
  make_tree(dir);
  make_dir(dir / "tree/sub/locked");
  write_file(dir / "tree/sub/locked/hidden", "hidden\n");
  RunOptions options;
  if (::geteuid() == 0) {
    // Root reads any directory: run as nobody, owner of everything but the lock.
    std::vector<std::string> paths = {dir.path(), dir / "tree", dir / "tree/a.txt",
                                      dir / "tree/B", dir / "tree/b.lzma", dir / "tree/sub",
                                      dir / "tree/sub/c.txt", dir / "tree/sub/deeper",
                                      dir / "tree/sub/deeper/d", dir / "tree/z"};
    // The directories must change owner as well as the files, since the outputs are created in
    // them. The locked directory is left out and stays with root.
    for (const std::string &path : paths)
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    options.uid = 65534;
    options.gid = 65534;
  }
  // Done last, after the hidden file is written and the owners are changed. With mode 0 even the
  // directory's owner cannot list it, unless that is root.
  ASSERT_EQ(::chmod((dir / "tree/sub/locked").c_str(), 0), 0);
  RunResult r = run_in(dir, {"-r", "-k", "tree/sub"}, options);
  ::chmod((dir / "tree/sub/locked").c_str(), 0755);
  EXPECT_EQ(r.status, 2);
  // In byte order dirlink comes before locked, so the link is reported first.
  EXPECT_EQ(r.err, link_refused("tree/sub/dirlink") + kArgv0 +
                       ": tree/sub/locked: cannot read directory: Permission denied\n");
  // The entries before and after it were worked on; the locked one untouched.
  EXPECT_TRUE(exists(dir / "tree/sub/c.txt.lzma"));
  EXPECT_TRUE(exists(dir / "tree/sub/deeper/d.lzma"));
  // The listing relies on the mode having been restored after the run. A hidden.lzma here would
  // mean the walk had got in.
  EXPECT_EQ(listing(dir / "tree/sub/locked"), std::set<std::string>{"hidden"});
}

} // namespace
