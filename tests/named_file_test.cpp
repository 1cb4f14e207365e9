// Named files end to end: which names are worked on, the names of the outputs,
// what is left on disk, the messages and the exit status.
#include "support/fuse_file_system.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

// Only for building (tree_of never shows it): a second name of an entry made
// before it.
std::string hard_link_of(const std::string &other) { return "@hard:" + other; }

// Fills root with the entries of tree, choosing what to make from each value: a mark for a
// directory, FIFO, symbolic link or hard link, otherwise the bytes of a regular file. No missing
// parent is made, so a directory must come out of the tree before what it holds, as "sub" sorts
// before "sub/f".
void build(const std::string &root, const Tree &tree) {
  // Hard links last, when the files they name exist.
  std::vector<std::pair<std::string, std::string>> entries;
  // rfind with position 0 can match only at the very start, so this is a prefix test: the value
  // "@hard:f" is held back for the second pass, while a file that merely contains the mark
  // somewhere is not.
  for (const auto &entry : tree)
    if (entry.second.rfind("@hard:", 0) != 0)
      entries.push_back(entry);
  for (const auto &entry : tree)
    if (entry.second.rfind("@hard:", 0) == 0)
      entries.push_back(entry);
  // From here the order within entries matters: link() needs its existing file, which the two
  // passes above have put in front of it.
  for (const auto &entry : entries) {
    std::string path = root + "/" + entry.first;
    const std::string &what = entry.second;
    bool ok = true;
    // The directory and FIFO marks are compared whole, the two link marks by prefix, since a
    // target follows them. tree_link("") gives the bare prefix, and cutting its length off leaves
    // the target; the 6 further down is the length of "@hard:". File contents that began with one
    // of these marks would be taken for the mark.
    if (what == kTreeDir)
      ok = ::mkdir(path.c_str(), 0755) == 0;
    else if (what == kTreeFifo)
      ok = ::mkfifo(path.c_str(), 0644) == 0;
    else if (what.rfind(tree_link(""), 0) == 0)
      ok = ::symlink(what.substr(tree_link("").size()).c_str(), path.c_str()) == 0;
    else if (what.rfind("@hard:", 0) == 0)
      ok = ::link((root + "/" + what.substr(6)).c_str(), path.c_str()) == 0;
    else
      write_file(path, what);
    // Only the system calls above set ok to false; write_file leaves it true. The failure is
    // recorded without ending the loop, so a test goes on with an incomplete tree and its later
    // comparisons may fail as well.
    if (!ok)
      ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
  }
}

// The expected contents after building: a hard link shows its file's bytes.
Tree as_listed(const Tree &tree) {
  // The lookup goes to the untouched parameter while the copy is changed, so the result does not
  // depend on the order of the entries. With {"f", T} and {"f.lzma", "@hard:f"} both names end up
  // with T. The name after the mark must be an ordinary file of the same tree: a hard link to
  // another hard link would get that one's mark, not its bytes.
  Tree listed = tree;
  for (auto &entry : listed)
    if (entry.second.rfind("@hard:", 0) == 0)
      entry.second = tree.at(entry.second.substr(6));
  return listed;
}

// "" when equal; otherwise one line per differing name, without dumping bytes.
std::string differences(const Tree &got, const Tree &want) {
  // Two passes are needed: the first finds names that are missing or hold other bytes, the second
  // names that nobody asked for. The second is what exposes a temporary file or partial output
  // left behind.
  std::string text;
  for (const auto &w : want) {
    auto g = got.find(w.first);
    if (g == got.end())
      text += "missing " + w.first + "\n";
    else if (g->second != w.second)
      text += "differs " + w.first + " (" + std::to_string(g->second.size()) + " bytes, want " +
              std::to_string(w.second.size()) + ")\n";
  }
  // Names in both trees were compared above, so only the presence of the name counts here.
  for (const auto &g : got)
    if (!want.count(g.first))
      text += "unexpected " + g.first + "\n";
  // Callers compare this with "", so a failing test prints the list itself.
  return text;
}

// The saved space in percent as the status line shows it; an empty
// uncompressed side shows 0.0%.
std::string percent(size_t compressed, size_t uncompressed) {
  // The share is always that of the compressed side in the uncompressed one, whichever of them was
  // the input. 250 bytes from 1000 give (1 - 0.25) * 100, shown as 75.0%; 1100 from 1000 give
  // -10.0%, so data that grows has a minus sign.
  double saved = 0.0;
  // An empty file would otherwise divide by zero.
  if (uncompressed != 0)
    saved = (1.0 - static_cast<double>(compressed) / static_cast<double>(uncompressed)) * 100.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", saved);
  return text;
}

// Decompresses data through the program's filter mode.
std::string unpack(const std::string &data) {
  // No file names are passed, so the program reads standard input and writes standard output. A
  // failing run is recorded but does not stop the caller, which then gets whatever was written up
  // to the failure.
  RunOptions options;
  options.stdin_data = data;
  RunResult r = run_program({"-d"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// One run of the program and everything it must leave behind. The tables fill it by position, so
// the order of the fields is part of every row: label, arguments, tree before, tree after, status,
// standard error, standard output, and the program name if it is not the usual one.
struct Case {
  std::string label;
  std::vector<std::string> args;
  Tree before;
  // The complete expected listing, not just the changes: a file that must survive has to be named
  // here too. Hard link marks may be used, since check resolves them through as_listed.
  Tree after;
  int status;
  std::string err;
  std::string out;
  // Comes last and has a default so that only rows started under another name, such as unvizi or
  // vizicat, need to give it.
  std::string program = "vizi";
};

// Runs one row in a scratch directory of its own, so rows cannot influence each other. It uses
// only EXPECT checks: a wrong status does not hide a wrong message or a wrong tree, and the
// remaining rows of the table still run.
void check(const Case &c) {
  SCOPED_TRACE(c.label);
  ScratchDir dir;
  build(dir.path(), c.before);
  RunResult r = run_in(dir, c.args, started_as(c.program));
  EXPECT_EQ(r.status, c.status);
  // Looked at apart from the status, so that a run ended by a signal is reported as such.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, c.err);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both sides in full, thousands of
  // bytes of compressed data; the sizes are enough to tell a short output from a wrong one.
  EXPECT_TRUE(r.out == c.out) << "standard output has " << r.out.size() << " bytes, want "
                              << c.out.size();
  // The whole directory is compared, so an extra name fails the row just as a missing one does.
  EXPECT_EQ(differences(tree_of(dir.path()), as_listed(c.after)), "");
}

// Holds the sample data the tests share. It is made once for the whole suite, because each packed
// form costs a compression, and the tests must therefore treat it as read-only; those that need
// damaged data copy a string first and cut the copy.
class NamedFile : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // packed_ is made from text_ and twice_ from packed_, so the order of these lines matters.
    // twice_ is what compressing f.lzma once more must give, and noise_ is random so that its
    // packed form comes out larger than the input.
    text_ = new std::string(sample_text(20000));
    packed_ = new std::string(compress_named(*text_));
    twice_ = new std::string(compress_named(*packed_));
    noise_ = new std::string(random_bytes(3000, 11));
    packed_noise_ = new std::string(compress_named(*noise_));
    packed_empty_ = new std::string(compress_named(""));
  }
  static void TearDownTestSuite() {
    // The strings live behind raw pointers, so they are released here, once the last test of the
    // suite has run.
    for (std::string *s : {text_, packed_, twice_, noise_, packed_noise_, packed_empty_})
      delete s;
  }
  static std::string *text_, *packed_, *twice_, *noise_, *packed_noise_, *packed_empty_;
};

// The pointers are null until SetUpTestSuite has run, so nothing outside the tests, such as a
// table built at static initialization, may dereference them.
std::string *NamedFile::text_, *NamedFile::packed_, *NamedFile::twice_, *NamedFile::noise_,
    *NamedFile::packed_noise_, *NamedFile::packed_empty_;

// Checks what the tables below take for granted: the text shrinks to less than a quarter, the
// noise grows, and each packed string unpacks to its source. The tables use the packed strings as
// expected results, so without this a wrong compressor could agree with itself everywhere else.
TEST_F(NamedFile, FixturesAreSane) {
  EXPECT_GT(text_->size(), 4 * packed_->size());
  EXPECT_GT(packed_noise_->size(), noise_->size());
  EXPECT_EQ(unpack(*packed_), *text_);
  EXPECT_EQ(unpack(*twice_), *packed_);
  EXPECT_EQ(unpack(*packed_noise_), *noise_);
  EXPECT_EQ(unpack(*packed_empty_), "");
}

// The ordinary runs: which output name follows from the input name, the options and the program
// name, and whether the input stays. Input goes away after success unless -k, -c or -t is given or
// the program runs as vizicat.
TEST_F(NamedFile, CompressDecompressAndTest) {
  // Short names keep the rows readable: T is plain text, Z its compressed form. T under a name
  // like a.tlz is intended, as the name alone decides there, not the contents.
  const std::string &T = *text_, &Z = *packed_;
  // A suffix given with -S is tried before .lzma: "x.lzma" with -S ma loses only "ma" and becomes
  // x.lz, not x. It adds to the known suffixes, so b.lzma still unpacks to b under -S .pack. The
  // .tlz rule turns the ending into .tar even when .tlz was given with -S, hence src.tar.tlz gives
  // src.tar.tar. A file named just .lzma leaves an empty output name, which explains the message
  // that ends in a blank and the status 1.
  const std::vector<Case> cases = {
      {"compress", {"f"}, {{"f", T}}, {{"f.lzma", Z}}, 0, "", ""},
      {"compress, keep", {"-k", "f"}, {{"f", T}}, {{"f", T}, {"f.lzma", Z}}, 0, "", ""},
      {"compress an empty file", {"e"}, {{"e", ""}}, {{"e.lzma", *packed_empty_}}, 0, "", ""},
      {"decompress", {"-d", "f.lzma"}, {{"f.lzma", Z}}, {{"f", T}}, 0, "", ""},
      {"decompress, keep", {"-dk", "f.lzma"}, {{"f.lzma", Z}}, {{"f", T}, {"f.lzma", Z}}, 0, "", ""},
      {"decompress an empty file", {"-d", "e.lzma"}, {{"e.lzma", *packed_empty_}}, {{"e", ""}}, 0,
       "", ""},
      {".tlz gives .tar", {"-d", "a.tlz"}, {{"a.tlz", Z}}, {{"a.tar", T}}, 0, "", ""},
      {".tlz is compressed again", {"a.tlz"}, {{"a.tlz", T}}, {{"a.tlz.lzma", Z}}, 0, "", ""},
      {"a.lzma.tlz gives a.lzma.tar", {"-d", "a.lzma.tlz"}, {{"a.lzma.tlz", Z}},
       {{"a.lzma.tar", T}}, 0, "", ""},
      {"names with blanks", {"my file"}, {{"my file", T}}, {{"my file.lzma", Z}}, 0, "", ""},
      {"names in a subdirectory", {"sub/f"}, {{"sub", kTreeDir}, {"sub/f", T}},
       {{"sub", kTreeDir}, {"sub/f.lzma", Z}}, 0, "", ""},
      {"a file named .lzma", {"-d", ".lzma"}, {{".lzma", Z}}, {{".lzma", Z}}, 1,
       "vizi: Cannot open output file \n", ""},
      {"-S .pack compress", {"-S", ".pack", "a"}, {{"a", T}}, {{"a.pack", Z}}, 0, "", ""},
      {"-S .pack a.pack", {"-S", ".pack", "-d", "a.pack"}, {{"a.pack", Z}}, {{"a", T}}, 0, "", ""},
      {"-S .pack b.lzma", {"-S", ".pack", "-d", "b.lzma"}, {{"b.lzma", Z}}, {{"b", T}}, 0, "", ""},
      {"-S .pack doc.tlz", {"-S", ".pack", "-d", "doc.tlz"}, {{"doc.tlz", Z}}, {{"doc.tar", T}}, 0,
       "", ""},
      {"-S .pack d.txt", {"-S", ".pack", "-d", "d.txt"}, {{"d.txt", Z}}, {{"d.txt", Z}}, 2,
       "d.txt:  unknown suffix -- unchanged\n", ""},
      {"-S .pack a.pack compress", {"--suffix=.pack", "a.pack"}, {{"a.pack", T}},
       {{"a.pack", T}}, 2, "a.pack already has .pack suffix -- unchanged\n", ""},
      {"-S .pack a.lzma compress", {"-S", ".pack", "a.lzma"}, {{"a.lzma", T}},
       {{"a.lzma.pack", Z}}, 0, "", ""},
      {"-S .tlz compress", {"-S", ".tlz", "src.tar"}, {{"src.tar", T}}, {{"src.tar.tlz", Z}}, 0, "",
       ""},
      {"-S .tlz src.tar.tlz", {"-S", ".tlz", "-d", "src.tar.tlz"}, {{"src.tar.tlz", Z}},
       {{"src.tar.tar", T}}, 0, "", ""},
      {"-S ma x.lzma", {"-S", "ma", "-d", "x.lzma"}, {{"x.lzma", Z}}, {{"x.lz", T}}, 0, "", ""},
      {"-c compress", {"-c", "f"}, {{"f", T}}, {{"f", T}}, 0, "", Z},
      {"-c decompress", {"-dc", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0, "", T},
      {"-c two names", {"-dc", "f.lzma", "g.lzma"}, {{"f.lzma", Z}, {"g.lzma", *packed_noise_}},
       {{"f.lzma", Z}, {"g.lzma", *packed_noise_}}, 0, "", T + *noise_},
      {"-t", {"-t", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0, "", ""},
      {"-t without a known suffix", {"-t", "f"}, {{"f", Z}}, {{"f", Z}}, 0, "", ""},
      {"-t, force", {"-tf", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0, "", ""},
      {"-t -v", {"-tv", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0,
       "f.lzma:\t decoded successfully\n", ""},
      {"-t -v -k", {"-tvk", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0,
       "f.lzma:\t decoded successfully\n", ""},
      {"unvizi", {"f.lzma"}, {{"f.lzma", Z}}, {{"f", T}}, 0, "", "", "unvizi"},
      {"unvizi -k", {"-k", "f.lzma"}, {{"f.lzma", Z}}, {{"f", T}, {"f.lzma", Z}}, 0, "", "",
       "unvizi"},
      {"unvizi unknown suffix", {"f"}, {{"f", Z}}, {{"f", Z}}, 2,
       "f:  unknown suffix -- unchanged\n", "", "unvizi"},
      {"vizicat", {"f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0, "", T, "vizicat"},
      {"vizicat without a suffix", {"f"}, {{"f", Z}}, {{"f", Z}}, 0, "", T, "vizicat"},
      {"vizicat -v", {"-v", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0,
       "f.lzma:\t decoded successfully\n", T, "vizicat"},
  };
  for (const Case &c : cases)
    check(c);
}

// The status lines of -v. A removed input is reported as "replaced with" the new name, a kept one
// as encoded or decoded "successfully"; with -c the percentage is left out.
TEST_F(NamedFile, VerboseLines) {
  const std::string &T = *text_, &Z = *packed_;
  // One value serves both directions, since the line for decompression also relates the compressed
  // size to the uncompressed one.
  const std::string saved = percent(Z.size(), T.size());
  const std::string lost = percent(packed_noise_->size(), noise_->size());
  // The rows about growing data are there for the minus sign; if the noise ever stopped growing
  // they would pass without testing it, so the test ends here instead.
  ASSERT_EQ(lost[0], '-');
  // The name is printed as typed: ./sub//f keeps its odd slashes in the message and in the output
  // name, although the tree shows sub/f.lzma. Lines follow the order of the arguments, b before a,
  // and a later -q cancels an earlier -v.
  const std::vector<Case> cases = {
      {"compress", {"-v", "f"}, {{"f", T}}, {{"f.lzma", Z}}, 0,
       "f:\t " + saved + " -- replaced with f.lzma\n", ""},
      {"compress, keep", {"-vk", "f"}, {{"f", T}}, {{"f", T}, {"f.lzma", Z}}, 0,
       "f:\t " + saved + " -- encoded successfully\n", ""},
      {"decompress", {"-vd", "f.lzma"}, {{"f.lzma", Z}}, {{"f", T}}, 0,
       "f.lzma:\t " + saved + " -- replaced with f\n", ""},
      {"decompress, keep", {"-vdk", "f.lzma"}, {{"f.lzma", Z}}, {{"f", T}, {"f.lzma", Z}}, 0,
       "f.lzma:\t " + saved + " -- decoded successfully\n", ""},
      {"data that grows", {"-v", "r"}, {{"r", *noise_}}, {{"r.lzma", *packed_noise_}}, 0,
       "r:\t " + lost + " -- replaced with r.lzma\n", ""},
      {"data that grows, back", {"-vd", "r.lzma"}, {{"r.lzma", *packed_noise_}}, {{"r", *noise_}},
       0, "r.lzma:\t " + lost + " -- replaced with r\n", ""},
      {"empty input", {"-v", "e"}, {{"e", ""}}, {{"e.lzma", *packed_empty_}}, 0,
       "e:\t 0.0% -- replaced with e.lzma\n", ""},
      {"empty output", {"-vd", "e.lzma"}, {{"e.lzma", *packed_empty_}}, {{"e", ""}}, 0,
       "e.lzma:\t 0.0% -- replaced with e\n", ""},
      {"two names in order", {"-v", "b", "a"}, {{"a", T}, {"b", T}},
       {{"a.lzma", Z}, {"b.lzma", Z}}, 0,
       "b:\t " + saved + " -- replaced with b.lzma\na:\t " + saved + " -- replaced with a.lzma\n",
       ""},
      {"names are shown as given", {"-v", "./sub//f"}, {{"sub", kTreeDir}, {"sub/f", T}},
       {{"sub", kTreeDir}, {"sub/f.lzma", Z}}, 0,
       "./sub//f:\t " + saved + " -- replaced with ./sub//f.lzma\n", ""},
      {"-c compress", {"-vc", "f"}, {{"f", T}}, {{"f", T}}, 0, "f:\t encoded successfully\n", Z},
      {"-c decompress", {"-vcd", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0,
       "f.lzma:\t decoded successfully\n", T},
      {"-q after -v", {"-v", "-q", "f"}, {{"f", T}}, {{"f.lzma", Z}}, 0, "", ""},
  };
  for (const Case &c : cases)
    check(c);
}

// Which names are turned away before any work is done on them. Nearly all rows end with status 2
// and an unchanged tree; the others show which option lifts a refusal.
TEST_F(NamedFile, ClassificationAndSuffixChecks) {
  const std::string &T = *text_, &Z = *packed_;
  // These pieces start after the name, so that each row can put the program's name and the
  // argument in front. The two suffix messages in the table carry no program name at all.
  const std::string not_regular = ": doesn't exist or is not a regular file\n";
  const std::string link_refused =
      ": cowardly refusing to work on symbolic link (use --force to force encoding or decoding)\n";
  const std::string dir_refused = ": cowardly refusing to work on directory\n";
  // Used both as the tree before and as the tree after wherever the link is refused or the output
  // goes to standard output.
  const Tree linked = {{"f", T}, {"l", tree_link("f")}};
  const Tree linked_packed = {{"f.lzma", Z}, {"l.lzma", tree_link("f.lzma")}};
  // -f makes the program follow a symbolic link, but what is removed afterwards is the link, not
  // the file it names: f stays while l goes. A dangling link gets the link message, not the
  // "doesn't exist" one, so the link itself is judged before its target. -f also lifts the
  // "already has" refusal, yet never the unknown suffix one, as no output name could be formed; -c
  // needs no name and accepts both. In the suffix row, cutting "b/x.lzma" from "d/ab/x.lzma"
  // leaves d/a, outside the input's directory d/ab.
  const std::vector<Case> cases = {
      {"directory", {"d"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2, "vizi: d" + dir_refused, ""},
      {"directory, force", {"-f", "d"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2, "vizi: d" + dir_refused,
       ""},
      {"directory, decompress", {"-d", "d.lzma"}, {{"d.lzma", kTreeDir}}, {{"d.lzma", kTreeDir}}, 2,
       "vizi: d.lzma" + dir_refused, ""},
      {"directory, stdout", {"-c", "d"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2, "vizi: d" + dir_refused,
       ""},
      {"directory, test", {"-t", "d"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2, "vizi: d" + dir_refused,
       ""},
      {"symbolic link", {"l"}, linked, linked, 2, "vizi: l" + link_refused, ""},
      {"symbolic link, decompress", {"-d", "l.lzma"}, linked_packed, linked_packed, 2,
       "vizi: l.lzma" + link_refused, ""},
      {"symbolic link, test", {"-t", "l.lzma"}, linked_packed, linked_packed, 2,
       "vizi: l.lzma" + link_refused, ""},
      {"symbolic link, force", {"-f", "l"}, linked, {{"f", T}, {"l.lzma", Z}}, 0, "", ""},
      {"symbolic link, force, keep", {"-fk", "l"}, linked, {{"f", T}, {"l", tree_link("f")},
       {"l.lzma", Z}}, 0, "", ""},
      {"symbolic link, force, decompress", {"-df", "l.lzma"}, linked_packed,
       {{"f.lzma", Z}, {"l", T}}, 0, "", ""},
      {"symbolic link, stdout", {"-c", "l"}, linked, linked, 0, "", Z},
      {"symbolic link, stdout, decompress", {"-dc", "l.lzma"}, linked_packed, linked_packed, 0,
       "", T},
      // A followed link for a named output must lead to a regular file.
      {"symbolic link to a directory, force", {"-f", "l"}, {{"d", kTreeDir}, {"l", tree_link("d")}},
       {{"d", kTreeDir}, {"l", tree_link("d")}}, 2, "vizi: l" + not_regular, ""},
      {"symbolic link to a FIFO, force", {"-f", "l"}, {{"p", kTreeFifo}, {"l", tree_link("p")}},
       {{"p", kTreeFifo}, {"l", tree_link("p")}}, 2, "vizi: l" + not_regular, ""},
      {"symbolic link to a device, force", {"-f", "z"}, {{"z", tree_link("/dev/zero")}},
       {{"z", tree_link("/dev/zero")}}, 2, "vizi: z" + not_regular, ""},
      {"symbolic link to a device, force, decompress", {"-df", "z.lzma"},
       {{"z.lzma", tree_link("/dev/zero")}}, {{"z.lzma", tree_link("/dev/zero")}}, 2,
       "vizi: z.lzma" + not_regular, ""},
      {"dangling symbolic link", {"l"}, {{"l", tree_link("nothing")}}, {{"l", tree_link("nothing")}},
       2, "vizi: l" + link_refused, ""},
      {"FIFO", {"p"}, {{"p", kTreeFifo}}, {{"p", kTreeFifo}}, 2, "vizi: p" + not_regular, ""},
      {"FIFO, force", {"-f", "p"}, {{"p", kTreeFifo}}, {{"p", kTreeFifo}}, 2, "vizi: p" + not_regular, ""},
      {"FIFO, stdout", {"-c", "p"}, {{"p", kTreeFifo}}, {{"p", kTreeFifo}}, 2, "vizi: p" + not_regular, ""},
      {"FIFO, decompress", {"-df", "p.lzma"}, {{"p.lzma", kTreeFifo}}, {{"p.lzma", kTreeFifo}}, 2,
       "vizi: p.lzma" + not_regular, ""},
      {"device", {"/dev/null"}, {}, {}, 2, "vizi: /dev/null" + not_regular, ""},
      {"device, force", {"-f", "/dev/null"}, {}, {}, 2, "vizi: /dev/null" + not_regular, ""},
      {"device, test", {"-t", "/dev/null"}, {}, {}, 2, "vizi: /dev/null" + not_regular, ""},
      {"missing name", {"nothing"}, {}, {}, 2, "vizi: nothing" + not_regular, ""},
      {"missing name, force", {"-f", "nothing"}, {}, {}, 2, "vizi: nothing" + not_regular, ""},
      {"missing name, decompress", {"-d", "nothing.lzma"}, {}, {}, 2,
       "vizi: nothing.lzma" + not_regular, ""},
      {"below a regular file", {"f/x"}, {{"f", T}}, {{"f", T}}, 2, "vizi: f/x" + not_regular, ""},
      {"directory named with a slash", {"d/"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2,
       "vizi: d/" + dir_refused, ""},
      // The output is made in the input's directory only: a suffix with a
      // slash that would put it in another one is refused.
      {"suffix that leads to another directory", {"-d", "-S", "b/x.lzma", "d/ab/x.lzma"},
       {{"d", kTreeDir}, {"d/ab", kTreeDir}, {"d/ab/x.lzma", Z}},
       {{"d", kTreeDir}, {"d/ab", kTreeDir}, {"d/ab/x.lzma", Z}}, 1,
       "vizi: Cannot open output file d/a\n", ""},
      {"already has the suffix", {"f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 2,
       "f.lzma already has .lzma suffix -- unchanged\n", ""},
      {"already has the suffix, force", {"-f", "f.lzma"}, {{"f.lzma", Z}},
       {{"f.lzma.lzma", *twice_}}, 0, "", ""},
      {"already has the suffix, stdout", {"-c", "f.lzma"}, {{"f.lzma", Z}}, {{"f.lzma", Z}}, 0,
       "", *twice_},
      {"unknown suffix", {"-d", "f"}, {{"f", Z}}, {{"f", Z}}, 2,
       "f:  unknown suffix -- unchanged\n", ""},
      {"unknown suffix, force", {"-df", "f"}, {{"f", Z}}, {{"f", Z}}, 2,
       "f:  unknown suffix -- unchanged\n", ""},
      {"unknown suffix, upper case", {"-d", "x.LZMA"}, {{"x.LZMA", Z}}, {{"x.LZMA", Z}}, 2,
       "x.LZMA:  unknown suffix -- unchanged\n", ""},
      {"unknown suffix, stdout", {"-dc", "f"}, {{"f", Z}}, {{"f", Z}}, 0, "", T},
      {"messages in order, loop goes on", {"d", "f.lzma", "l", "p", "g"},
       {{"d", kTreeDir}, {"f.lzma", Z}, {"l", tree_link("f.lzma")}, {"p", kTreeFifo}, {"g", T}},
       {{"d", kTreeDir}, {"f.lzma", Z}, {"l", tree_link("f.lzma")}, {"p", kTreeFifo}, {"g.lzma", Z}}, 2,
       "vizi: d" + dir_refused + "f.lzma already has .lzma suffix -- unchanged\nvizi: l" +
           link_refused + "vizi: p" + not_regular,
       ""},
      {"unvizi names itself", {"d"}, {{"d", kTreeDir}}, {{"d", kTreeDir}}, 2, "unvizi: d" + dir_refused,
       "", "unvizi"},
  };
  for (const Case &c : cases)
    check(c);
}

// What happens when something already has the output's name. Without -f it is left alone and the
// run fails with status 1; with -f it is replaced, unless it is a directory or the input itself
// under another name.
TEST_F(NamedFile, ExistingOutputsAndTheSameFileGuard) {
  const std::string &T = *text_, &Z = *packed_;
  // Differs from every sample, so a row shows at once whether the old file survived.
  const std::string old = "an older file\n";
  // In the "longer" row T + T is larger than Z, so an output written over the old file without
  // shortening it would keep a tail and be noticed. In the rows where the output name is a hard
  // link or symbolic link of "other", that file must keep its old bytes: the name gets a new file,
  // and nothing is written into the one it led to.
  const std::vector<Case> cases = {
      {"output exists", {"f"}, {{"f", T}, {"f.lzma", old}}, {{"f", T}, {"f.lzma", old}}, 1,
       "vizi: Cannot open output file f.lzma\n", ""},
      {"output exists, force", {"-f", "f"}, {{"f", T}, {"f.lzma", old}}, {{"f.lzma", Z}}, 0, "",
       ""},
      {"output exists, force, longer", {"-f", "f"}, {{"f", T}, {"f.lzma", T + T}}, {{"f.lzma", Z}},
       0, "", ""},
      {"output exists, decompress", {"-d", "f.lzma"}, {{"f", old}, {"f.lzma", Z}},
       {{"f", old}, {"f.lzma", Z}}, 1, "vizi: Cannot open output file f\n", ""},
      {"output exists, decompress, force", {"-df", "f.lzma"}, {{"f", old}, {"f.lzma", Z}},
       {{"f", T}}, 0, "", ""},
      {"output is a directory, force", {"-f", "f"}, {{"f", T}, {"f.lzma", kTreeDir}},
       {{"f", T}, {"f.lzma", kTreeDir}}, 1, "vizi: Cannot open output file f.lzma\n", ""},
      {"output links to the input", {"f"}, {{"f", T}, {"f.lzma", tree_link("f")}},
       {{"f", T}, {"f.lzma", tree_link("f")}}, 1, "vizi: Cannot open output file f.lzma\n", ""},
      {"output links to the input, force", {"-f", "f"}, {{"f", T}, {"f.lzma", tree_link("f")}},
       {{"f", T}, {"f.lzma", tree_link("f")}}, 1, "vizi: Cannot open output file f.lzma\n", ""},
      {"output links to the input, decompress, force", {"-df", "x.lzma"},
       {{"x.lzma", Z}, {"x", tree_link("x.lzma")}}, {{"x.lzma", Z}, {"x", tree_link("x.lzma")}}, 1,
       "vizi: Cannot open output file x\n", ""},
      {"output is a hard link of the input, force", {"-f", "f"},
       {{"f", T}, {"f.lzma", hard_link_of("f")}}, {{"f", T}, {"f.lzma", hard_link_of("f")}}, 1,
       "vizi: Cannot open output file f.lzma\n", ""},
      {"output is a hard link of the input, decompress, force", {"-df", "x.lzma"},
       {{"x.lzma", Z}, {"x", hard_link_of("x.lzma")}},
       {{"x.lzma", Z}, {"x", hard_link_of("x.lzma")}}, 1, "vizi: Cannot open output file x\n", ""},
      {"output is a hard link of the input, decompress", {"-d", "x.lzma"},
       {{"x.lzma", Z}, {"x", hard_link_of("x.lzma")}},
       {{"x.lzma", Z}, {"x", hard_link_of("x.lzma")}}, 1, "vizi: Cannot open output file x\n", ""},
      {"input reached through a link, output a hard link of its target", {"-f", "l"},
       {{"f", T}, {"l", tree_link("f")}, {"l.lzma", hard_link_of("f")}},
       {{"f", T}, {"l", tree_link("f")}, {"l.lzma", hard_link_of("f")}}, 1,
       "vizi: Cannot open output file l.lzma\n", ""},
      {"dangling output link", {"f"}, {{"f", T}, {"f.lzma", tree_link("target")}},
       {{"f", T}, {"f.lzma", tree_link("target")}}, 1, "vizi: Cannot open output file f.lzma\n",
       ""},
      // With -f a link in the output's place is replaced, never written through.
      {"dangling output link, force", {"-f", "f"}, {{"f", T}, {"f.lzma", tree_link("target")}},
       {{"f.lzma", Z}}, 0, "", ""},
      {"output link to another file, force", {"-f", "f"},
       {{"f", T}, {"f.lzma", tree_link("other")}, {"other", old}},
       {{"f.lzma", Z}, {"other", old}}, 0, "", ""},
      {"output link to another file, decompress, force", {"-df", "x.lzma"},
       {{"x.lzma", Z}, {"x", tree_link("other")}, {"other", old}}, {{"x", T}, {"other", old}}, 0,
       "", ""},
      {"output a hard link of another file, force", {"-f", "f"},
       {{"f", T}, {"other", old}, {"f.lzma", hard_link_of("other")}},
       {{"f.lzma", Z}, {"other", old}}, 0, "", ""},
      {"output a hard link of another file, decompress, force", {"-df", "x.lzma"},
       {{"x.lzma", Z}, {"other", old}, {"x", hard_link_of("other")}}, {{"x", T}, {"other", old}},
       0, "", ""},
      {"output in a missing directory", {"-d", "x.lzma"},
       {{"x.lzma", Z}, {"x", tree_link("missing/x")}}, {{"x.lzma", Z}, {"x", tree_link("missing/x")}},
       1, "vizi: Cannot open output file x\n", ""},
      {"test run ignores an existing output name", {"-t", "f.lzma"}, {{"f", old}, {"f.lzma", Z}},
       {{"f", old}, {"f.lzma", Z}}, 0, "", ""},
      {"through a linked directory", {"ld/f"}, {{"d", kTreeDir}, {"d/f", T}, {"ld", tree_link("d")}},
       {{"d", kTreeDir}, {"d/f.lzma", Z}, {"ld", tree_link("d")}}, 0, "", ""},
  };
  for (const Case &c : cases)
    check(c);
}

// A forced output name may lead to something that is not a regular file: a
// device that swallows the data, or a FIFO that nobody may ever read. The data
// would not be kept there, so the input must not be removed for it (nor the
// device given the input's owner and bits).
TEST_F(NamedFile, ForcedOutputThatIsNotARegularFileKeepsTheInput) {
  // Both kinds go through the same steps: the name f.lzma is made a symbolic link to the sink, and
  // -f is asked to put the output there.
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "device");
    ScratchDir dir;
    build(dir.path(), {{"f", *text_}});
    std::string target = dir / "sink";
    // mkfifo needs no privilege, while making a device node does; without root the real /dev/zero
    // has to serve as the target.
    if (fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
    } else if (::geteuid() == 0) {
      // A node of its own for the zero device, so that nothing done to it
      // touches the machine's.
      ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    } else {
      target = "/dev/zero";
    }
    // The modes given to mkfifo and mknod are cut by the umask, so they are set again here to be
    // open to all. The machine's own /dev/zero is left as it is.
    if (target != "/dev/zero") {
      ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), (dir / "f.lzma").c_str()), 0);
    // stat follows links, but target is the sink's own path, so this records the bits and owner of
    // the sink and not of the link f.lzma.
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    RunOptions options;
    // Were the FIFO opened for writing, this reader lets the open return, so
    // that the run cannot hang; the data it then writes stays unread.
    int reader = -1;
    // With O_NONBLOCK a FIFO opens for reading at once, even without a writer. The lambda takes
    // reader by reference so that the descriptor can be closed after the run; in the device pass
    // it stays -1.
    if (fifo)
      options.while_running = [&](pid_t) { reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK); };
    RunResult r = run_in(dir, {"-f", "f"}, options);
    if (reader >= 0)
      ::close(reader);
    // Only success is ruled out; which failing status is used is left open here.
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir / "f")) << "the input was removed for an output that keeps nothing";
    // The check above has already reported a missing input, so the contents are compared only when
    // there is something to read.
    if (exists(dir / "f")) {
      EXPECT_TRUE(read_file(dir / "f") == *text_);
    }
    // Compared with the record from before the run: had the program passed the input's owner and
    // bits on to its output, they would show up on the sink.
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the bits of " << target;
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

// Three names with the trouble always in the middle: the first shows that finished work stays, the
// third whether the run went on. A failed open or codec ends the run with status 1 and leaves the
// third alone; a name that is only skipped gives status 2 and the third is still done.
TEST_F(NamedFile, ThreeNames) {
  // The three contents differ, so an output written under the wrong name cannot pass.
  const std::string a = sample_text(3000), b = random_bytes(2000, 5), c = "the third\n";
  const std::string za = compress_named(a), zb = compress_named(b), zc = compress_named(c);
  // The first half of a good stream: its header is intact, so decoding starts and fails only when
  // the data runs out. That tells the "Decoder error" rows from the row with a bad header.
  std::string corrupt = *packed_;
  corrupt.resize(corrupt.size() / 2);
  // In the rows where the codec fails no b appears in the tree after, so a partly written output
  // must be gone. The bad header keeps its length: five bytes are put in place of the first five
  // of zb. Their count is passed to std::string because the zero bytes would otherwise end the
  // literal after its first character.
  const std::vector<Case> cases = {
      {"second fails to open its output", {"a", "b", "c"},
       {{"a", a}, {"b", b}, {"b.lzma", "keep me"}, {"c", c}},
       {{"a.lzma", za}, {"b", b}, {"b.lzma", "keep me"}, {"c", c}}, 1,
       "vizi: Cannot open output file b.lzma\n", ""},
      {"second fails to open its output, decompress", {"-d", "a.lzma", "b.lzma", "c.lzma"},
       {{"a.lzma", za}, {"b", "keep me"}, {"b.lzma", zb}, {"c.lzma", zc}},
       {{"a", a}, {"b", "keep me"}, {"b.lzma", zb}, {"c.lzma", zc}}, 1,
       "vizi: Cannot open output file b\n", ""},
      {"second fails in the codec", {"-d", "a.lzma", "b.lzma", "c.lzma"},
       {{"a.lzma", za}, {"b.lzma", corrupt}, {"c.lzma", zc}},
       {{"a", a}, {"b.lzma", corrupt}, {"c.lzma", zc}}, 1, "vizi: Decoder error\n", ""},
      {"second fails in the codec, keep", {"-dk", "a.lzma", "b.lzma", "c.lzma"},
       {{"a.lzma", za}, {"b.lzma", corrupt}, {"c.lzma", zc}},
       {{"a", a}, {"a.lzma", za}, {"b.lzma", corrupt}, {"c.lzma", zc}}, 1,
       "vizi: Decoder error\n", ""},
      {"second has a bad header", {"-d", "a.lzma", "b.lzma", "c.lzma"},
       {{"a.lzma", za}, {"b.lzma", std::string("\xff\0\0\0\0", 5) + zb.substr(5)},
        {"c.lzma", zc}},
       {{"a", a}, {"b.lzma", std::string("\xff\0\0\0\0", 5) + zb.substr(5)}, {"c.lzma", zc}}, 1,
       "vizi: SetDecoderProperties() error\n", ""},
      {"second fails in the codec, test", {"-t", "a.lzma", "b.lzma", "c.lzma"},
       {{"a.lzma", za}, {"b.lzma", corrupt}, {"c.lzma", zc}},
       {{"a.lzma", za}, {"b.lzma", corrupt}, {"c.lzma", zc}}, 1, "vizi: Decoder error\n", ""},
      {"second skipped", {"a", "b.lzma", "c"}, {{"a", a}, {"b.lzma", zb}, {"c", c}},
       {{"a.lzma", za}, {"b.lzma", zb}, {"c.lzma", zc}}, 2,
       "b.lzma already has .lzma suffix -- unchanged\n", ""},
      {"second is a directory", {"a", "b", "c"}, {{"a", a}, {"b", kTreeDir}, {"c", c}},
       {{"a.lzma", za}, {"b", kTreeDir}, {"c.lzma", zc}}, 2,
       "vizi: b: cowardly refusing to work on directory\n", ""},
      {"second is missing", {"-d", "a.lzma", "b.lzma", "c.lzma"}, {{"a.lzma", za}, {"c.lzma", zc}},
       {{"a", a}, {"c", c}}, 2, "vizi: b.lzma: doesn't exist or is not a regular file\n", ""},
  };
  for (const Case &cs : cases)
    check(cs);
}

// With -c the data already written stays written; the run still stops at the
// failing name.
TEST_F(NamedFile, CodecFailureOnStandardOutputKeepsWhatWasWritten) {
  // a is the first result, which must come out whole; the second input is cut short, and c must
  // never be reached.
  const std::string a = sample_text(3000), c = "the third\n";
  std::string corrupt = *packed_;
  corrupt.resize(corrupt.size() / 2);
  ScratchDir dir;
  // Serves as the expected tree as well, because -c neither makes nor removes any file.
  Tree files = {{"a.lzma", compress_named(a)}, {"b.lzma", corrupt}, {"c.lzma", compress_named(c)}};
  build(dir.path(), files);
  RunResult r = run_in(dir, {"-dc", "a.lzma", "b.lzma", "c.lzma"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Decoder error\n");
  // An ASSERT, since the substr below would throw if fewer bytes than those of a had arrived.
  ASSERT_GE(r.out.size(), a.size());
  EXPECT_TRUE(r.out.compare(0, a.size(), a) == 0);
  // What follows a can only be the beginning of the second text, possibly empty. Had the run gone
  // on, the third file's bytes would come after it and the prefix check would fail.
  std::string partial = r.out.substr(a.size());
  EXPECT_LT(partial.size(), text_->size());
  EXPECT_TRUE(text_->compare(0, partial.size(), partial) == 0) << "not a prefix of the second";
  EXPECT_EQ(differences(tree_of(dir.path()), files), "");
}

// An input that cannot be read ends the run before its output is made.
TEST_F(NamedFile, SecondInputCannotBeOpened) {
  // Root reads files whatever their permission bits say, so the program has to run as somebody
  // else, and only root can arrange that.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to run the program as another user";
  const std::string a = sample_text(3000), c = "the third\n";
  ScratchDir dir;
  // The other user must be able to create a.lzma in this directory and to remove a from it.
  ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
  build(dir.path(), {{"a", a}, {"b", "secret\n"}, {"c", c}});
  // build ran as root, so the files are root's until they are handed over here.
  for (const char *name : {"a", "b", "c"})
    ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
  // Write permission only: the owner can neither read b nor, through it, start an output.
  ASSERT_EQ(::chmod((dir / "b").c_str(), 0200), 0);
  RunOptions options;
  options.uid = 65534;
  options.gid = 65534;
  RunResult r = run_in(dir, {"a", "b", "c"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vizi: Cannot open input file b\n");
  // a was finished before the failure, b is untouched and c was not reached. The listing can
  // include b's contents because the test itself still runs as root.
  EXPECT_EQ(differences(tree_of(dir.path()),
                        {{"a.lzma", compress_named(a)}, {"b", "secret\n"}, {"c", c}}),
            "");
}

// Writes data into a FIFO once the program has opened it for reading; gives up
// after a few seconds when it never does.
void feed_fifo(const std::string &path, const std::string &data) {
  // The steady clock is not moved by changes of the system time, so the limit of ten seconds
  // holds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for reading, so
  // the loop simply tries again every two milliseconds. A blocking open would hang the test if the
  // program never came.
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Recorded as a failure of the test that called, which then goes on to examine the run's result.
  if (fd < 0) {
    ADD_FAILURE() << "nobody opened " << path;
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // O_NONBLOCK has been cleared by now, so write waits whenever the pipe is full instead of
  // failing. It can still take less than offered, hence the running count; an error, such as the
  // reader having gone, ends the loop. Closing the descriptor afterwards is what gives the reader
  // its end of file.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put <= 0)
      break;
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

// A -c run follows a symbolic link to whatever it names. When that is not a
// regular file its length cannot be measured, yet the result must still
// decompress. (A named output refuses such an input: see the classification.)
TEST_F(NamedFile, LinkToAFifoGivesADecodableStream) {
  // If the program closed the FIFO early, the write in feed_fifo would raise SIGPIPE and end the
  // whole test process; ignored, it makes write return an error. The setting applies to the entire
  // process, not just to this test.
  std::signal(SIGPIPE, SIG_IGN);
  ScratchDir dir;
  build(dir.path(), {{"p", kTreeFifo}, {"l", tree_link("p")}});
  RunOptions options;
  std::string fifo = dir / "p";
  // Opening and filling the FIFO has to happen while the program runs, as either side needs the
  // other to be there.
  options.while_running = [&](pid_t) { feed_fifo(fifo, *text_); };
  RunResult r = run_in(dir, {"-c", "l"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The compressed bytes are not compared with packed_, since only a decodable result is promised
  // here; they go back through the filter mode instead.
  RunOptions unpack_options;
  unpack_options.stdin_data = r.out;
  RunResult back = run_program({"-d"}, unpack_options);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == *text_) << back.out.size() << " bytes back of " << text_->size();
}

// The two properties of a regular file that must survive the round trip.
struct Meta {
  mode_t mode;
  time_t mtime;
};

// A tree of mixed entries goes through vizi -k and back through unvizi; the
// links vizicat and unvizi act as their names say.
TEST_F(NamedFile, TreeRoundTrip) {
  // Every file has bits and a time of its own, so metadata taken from the wrong input would show.
  // Only regular files are listed: sub and link are refused by the program and are never packed.
  const std::map<std::string, Meta> regular = {
      {"notes.txt", {0644, 1500000000}}, {"data.bin", {0600, 1400000000}},
      {"empty", {0640, 1300000000}},     {"run.sh", {0755, 1200000000}},
      {"sub/inner.txt", {0604, 1100000000}},
  };
  Tree original = {
      {"notes.txt", sample_text(50000)}, {"data.bin", random_bytes(40000, 3)},
      {"empty", ""}, {"run.sh", "#!/bin/sh\necho hello\n"}, {"sub", kTreeDir},
      {"sub/inner.txt", sample_text(777)}, {"link", tree_link("notes.txt")},
  };
  ScratchDir dir;
  build(dir.path(), original);
  // Done after build, because writing a file sets its modification time anew. The first of the two
  // times is the access time, five seconds later than the modification time, so an exchange of the
  // two would be noticed.
  for (const auto &entry : regular) {
    std::string path = dir / entry.first;
    ASSERT_EQ(::chmod(path.c_str(), entry.second.mode), 0);
    struct timespec times[2] = {{entry.second.mtime + 5, 0}, {entry.second.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  RunResult packed = run_in(dir, {"-k", "notes.txt", "link", "data.bin", "sub", "empty", "run.sh",
                                  "sub/inner.txt"});
  // Status 2 comes from the link and the directory alone; the five regular files between them are
  // compressed all the same, as the tree below shows.
  EXPECT_EQ(packed.status, 2);
  EXPECT_EQ(packed.err, "vizi: link: cowardly refusing to work on symbolic link (use --force to "
                        "force encoding or decoding)\nvizi: sub: cowardly refusing to work on "
                        "directory\n");
  // -k leaves the originals, so the expected tree is the old one plus one packed file for each
  // regular file.
  Tree with_packed = original;
  for (const auto &entry : regular)
    with_packed[entry.first + ".lzma"] = compress_named(original[entry.first]);
  ASSERT_EQ(differences(tree_of(dir.path()), with_packed), "");

  RunResult shown = run_in(dir, {"notes.txt.lzma", "empty.lzma", "data.bin.lzma"}, started_as("vizicat"));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.err, "");
  // The output follows the order of the arguments, not that of the tree, and the empty file
  // between the two adds nothing.
  EXPECT_TRUE(shown.out == original["notes.txt"] + original["data.bin"]);
  EXPECT_EQ(differences(tree_of(dir.path()), with_packed), "");

  // Checks what the packed files inherited, then removes each original: unvizi would refuse to
  // write over an existing name. From here until notes.txt is restored, link is dangling.
  for (const auto &entry : regular) {
    struct stat st;
    ASSERT_EQ(::stat((dir / (entry.first + ".lzma")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, entry.second.mode) << entry.first;
    EXPECT_EQ(st.st_mtime, entry.second.mtime) << entry.first;
    ASSERT_EQ(::unlink((dir / entry.first).c_str()), 0);
  }
  RunResult unpacked = run_in(dir, {"run.sh.lzma", "sub/inner.txt.lzma", "notes.txt.lzma",
                                    "empty.lzma", "data.bin.lzma"},
                              started_as("unvizi"));
  EXPECT_EQ(unpacked.status, 0);
  EXPECT_EQ(unpacked.err, "");
  // Equality with the original also proves that unvizi removed every .lzma file, since any left
  // over would be listed as unexpected.
  EXPECT_EQ(differences(tree_of(dir.path()), original), "");
  // These bits and times have been copied twice, from file to .lzma and back, and can come only
  // from the packed files, as the originals were deleted.
  for (const auto &entry : regular) {
    struct stat st;
    ASSERT_EQ(::stat((dir / entry.first).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, entry.second.mode) << entry.first;
    EXPECT_EQ(st.st_mtime, entry.second.mtime) << entry.first;
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << entry.first;
  }
}

// Gives the index of the first request of this kind, or the size of the list when there was none.
// The tests use both: smaller means earlier, and equal to the size means never sent.
size_t position_of(const std::vector<uint32_t> &opcodes, uint32_t opcode) {
  return static_cast<size_t>(std::find(opcodes.begin(), opcodes.end(), opcode) - opcodes.begin());
}

// The output is complete before it gets its name, and on disk with its name
// before the input goes: written under a temporary name beside it, given the
// input's bits and times (to the nanosecond), flushed, closed, renamed without
// replacing anything, the directory flushed, and only then the input removed.
TEST_F(NamedFile, OutputIsWholeAndOnDiskBeforeTheInputGoes) {
  ScratchDir dir;
  // Declared after dir and therefore destroyed before it, while the directory that holds the mount
  // point still exists.
  FuseFileSystem fs(dir / "mnt");
  SKIP_WITHOUT_FUSE(fs);
  // The third argument is the length the file system states, here the true one; the last two are
  // the modification time in seconds and nanoseconds. The 500 shows whether the part below a
  // second is copied too.
  fs.add_file("f", *text_, text_->size(), 1200000000, 500);
  RunResult r = run_in(dir, {"mnt/f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  FuseFileSystem::Seen seen = fs.seen();
  EXPECT_EQ(seen.names, std::vector<std::string>{"f.lzma"});
  EXPECT_TRUE(fs.content("f.lzma") == *packed_);
  EXPECT_EQ(seen.mode, S_IFREG | 0644);
  EXPECT_EQ(seen.mtime, 1200000000u);
  EXPECT_EQ(seen.mtimensec, 500u);
  // Must hold before the two elements are read. At the time of the flush only the temporary file
  // and the input have names; f.lzma does not exist yet.
  ASSERT_EQ(seen.names_at_fsync.size(), 2u);
  std::string temporary = seen.names_at_fsync[0];
  // Only the beginning of the temporary name is fixed, so the rest is taken as it comes and reused
  // in the check of the rename.
  EXPECT_EQ(temporary.rfind(".f.lzma.", 0), 0u) << temporary;
  EXPECT_EQ(seen.names_at_fsync[1], "f");
  EXPECT_EQ(seen.renamed, std::vector<std::string>{temporary + " -> f.lzma"});
  EXPECT_EQ(seen.unlinked, std::vector<std::string>{"f"});
  // FUSE sends a flush request when a descriptor is closed, so FUSE_FLUSH stands for the close of
  // the output.
  size_t fsync = position_of(seen.opcodes, FUSE_FSYNC), flush = position_of(seen.opcodes, FUSE_FLUSH),
         rename = position_of(seen.opcodes, FUSE_RENAME2),
         fsyncdir = position_of(seen.opcodes, FUSE_FSYNCDIR),
         unlink = position_of(seen.opcodes, FUSE_UNLINK);
  // It is enough to make sure of the unlink: a request that was never sent has the size of the
  // list as its position, which would break the chain of comparisons below at that point.
  ASSERT_LT(unlink, seen.opcodes.size());
  EXPECT_LT(fsync, flush);
  EXPECT_LT(flush, rename);
  EXPECT_LT(rename, fsyncdir);
  EXPECT_LT(fsyncdir, unlink);
}

// With -k nothing waits for the new name to be on disk, so the directory is
// not flushed; the output itself still is, before it is renamed.
TEST_F(NamedFile, KeptInputNeedsNoDirectoryFlush) {
  ScratchDir dir;
  FuseFileSystem fs(dir / "mnt");
  SKIP_WITHOUT_FUSE(fs);
  fs.add_file("f", *text_, text_->size());
  RunResult r = run_in(dir, {"-k", "mnt/f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  FuseFileSystem::Seen seen = fs.seen();
  // Both names being there shows that the rename took place, which the comparison of positions
  // alone would not, as a missing rename also counts as late.
  EXPECT_EQ(seen.names, (std::vector<std::string>{"f", "f.lzma"}));
  EXPECT_LT(position_of(seen.opcodes, FUSE_FSYNC), position_of(seen.opcodes, FUSE_RENAME2));
  EXPECT_EQ(position_of(seen.opcodes, FUSE_FSYNCDIR), seen.opcodes.size());
}

// An output that cannot be flushed to disk or closed: "write error", the
// temporary file removed and no output name made, the input kept, the loop
// goes on, and the run fails.
TEST_F(NamedFile, WriteErrorWhenTheOutputCannotBeFinished) {
  // A second input on the ordinary file system, outside the mount, shows that the loop goes on
  // after the failure.
  const std::string second = sample_text(7000);
  const std::string packed_second = compress_named(second);
  for (bool at_close : {false, true}) {
    SCOPED_TRACE(at_close ? "close fails" : "fsync fails");
    ScratchDir dir;
    // One error at a time: the first pass fails the fsync and lets the close succeed, the second
    // the other way round.
    FuseFileSystem fs(dir / "mnt", at_close ? 0 : EIO, at_close ? EIO : 0);
    SKIP_WITHOUT_FUSE(fs);
    fs.add_file("f", *text_, text_->size());
    build(dir.path(), {{"g", second}});
    RunResult r = run_in(dir, {"-v", "mnt/f", "g"});
    EXPECT_EQ(r.status, 1);
    // Even with -v there is no status line for mnt/f, only the error under the output's name; the
    // line for g follows as usual.
    EXPECT_EQ(r.err, "mnt/f.lzma: write error\ng:\t " +
                         percent(packed_second.size(), second.size()) +
                         " -- replaced with g.lzma\n");
    FuseFileSystem::Seen seen = fs.seen();
    EXPECT_EQ(seen.names, std::vector<std::string>{"f"});
    // Exactly one file was removed, and it is the temporary one, not the input.
    ASSERT_EQ(seen.unlinked.size(), 1u);
    EXPECT_EQ(seen.unlinked[0].rfind(".f.lzma.", 0), 0u) << seen.unlinked[0];
    EXPECT_TRUE(seen.renamed.empty());
    // mnt is taken out because its contents were checked through the file system object; what
    // remains must be the result of g alone.
    Tree left = tree_of(dir.path());
    left.erase("mnt");
    EXPECT_EQ(differences(left, {{"g.lzma", packed_second}}), "");
  }
}

// A directory that cannot be flushed after the rename: the output is whole
// under its name, but not known to be on disk, so the input stays; "write
// error" and status 1, and the loop goes on.
TEST_F(NamedFile, DirectoryThatCannotBeFlushedKeepsTheInput) {
  ScratchDir dir;
  FuseFileSystem fs(dir / "mnt");
  SKIP_WITHOUT_FUSE(fs);
  fs.add_file("f", *text_, text_->size());
  // Only the flush of the directory fails, so writing, closing and renaming the output all succeed
  // before the error appears.
  fs.fail_directory_flush(EIO);
  build(dir.path(), {{"g", *text_}});
  RunResult r = run_in(dir, {"mnt/f", "g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mnt/f.lzma: write error\n");
  // Unlike a failed fsync of the output itself, this failure comes after the rename, so the output
  // keeps its final name next to the input.
  EXPECT_EQ(fs.seen().names, (std::vector<std::string>{"f", "f.lzma"}));
  EXPECT_TRUE(fs.content("f.lzma") == *packed_);
  EXPECT_TRUE(fs.content("f") == *text_);
  Tree left = tree_of(dir.path());
  left.erase("mnt");
  EXPECT_EQ(differences(left, {{"g.lzma", *packed_}}), "");
}

// An input whose length is not what reading it delivers (it grew or shrank
// while it was compressed): the output is removed, the input stays, status 1.
TEST_F(NamedFile, InputThatChangesSizeWhileCompressed) {
  for (bool grows : {true, false}) {
    SCOPED_TRACE(grows ? "grows" : "shrinks");
    ScratchDir dir;
    FuseFileSystem fs(dir / "mnt");
    SKIP_WITHOUT_FUSE(fs);
    // The second argument is what reading delivers, the third the length that is stated. When it
    // grows, 30000 bytes come from a file said to have 10000; when it shrinks, 10000 come where
    // 30000 were promised.
    fs.add_file("in", sample_text(grows ? 30000 : 10000), grows ? 10000 : 30000);
    RunResult r = run_in(dir, {"mnt/in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vizi: Input file size changed while encoding\n");
    FuseFileSystem::Seen seen = fs.seen();
    EXPECT_EQ(seen.names, std::vector<std::string>{"in"});
    // The single removal is that of the temporary output, so the input was never touched.
    ASSERT_EQ(seen.unlinked.size(), 1u);
    EXPECT_EQ(seen.unlinked[0].rfind(".in.lzma.", 0), 0u) << seen.unlinked[0];
  }
}

// An input renamed over (as editors save), appended to, or rewritten in place
// with its modification time put back (as `rsync --inplace -t` can) after it
// was read to its end: it is not the file that was compressed, so it stays,
// with the output, a message and status 2; the loop goes on.
TEST_F(NamedFile, InputChangedAfterItsLastReadIsKept) {
  using Change = FuseFileSystem::AfterLastRead;
  for (Change change : {Change::renamed_over, Change::appended, Change::rewritten_in_place}) {
    SCOPED_TRACE(change == Change::appended       ? "appended"
                 : change == Change::renamed_over ? "renamed over"
                                                  : "rewritten in place");
    ScratchDir dir;
    FuseFileSystem fs(dir / "mnt");
    SKIP_WITHOUT_FUSE(fs);
    fs.add_file("g", *text_, text_->size());
    // The change is made by the file system after the last read, so the compressed data is that of
    // the old contents in all three passes.
    fs.after_last_read("g", change);
    const std::string other = sample_text(5000);
    build(dir.path(), {{"h", other}});
    RunResult r = run_in(dir, {"mnt/g", "h"});
    // Status 2 and not 1: the output is good and stays, only the removal of the input was left
    // out.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vizi: mnt/g: changed while it was processed; not removed\n");
    FuseFileSystem::Seen seen = fs.seen();
    EXPECT_EQ(seen.names, (std::vector<std::string>{"g", "g.lzma"}));
    EXPECT_TRUE(fs.content("g.lzma") == *packed_);
    // What the name g leads to now must be the changed file, whole and not removed.
    std::string now = fs.content("g");
    if (change == Change::appended) {
      EXPECT_TRUE(now.size() > text_->size() && now.compare(0, text_->size(), *text_) == 0);
    } else if (change == Change::rewritten_in_place) {
      // Same length, and all bytes from the second on are equal, so only the first one differs.
      // Neither the size nor the restored modification time gives such a change away.
      EXPECT_TRUE(now.size() == text_->size() && now != *text_ &&
                  now.compare(1, now.size() - 1, *text_, 1, now.size() - 1) == 0);
    } else {
      EXPECT_EQ(now, "saved over it\n");
    }
    Tree left = tree_of(dir.path());
    left.erase("mnt");
    EXPECT_EQ(differences(left, {{"h.lzma", compress_named(other)}}), "");
  }
}

// The same input with its true length compresses normally (the file system
// itself is not what fails above).
TEST_F(NamedFile, InputOfTheStatedSizeThroughTheSameFileSystem) {
  // The counterpart of the tests above, on the same kind of mount: with nothing made to fail, the
  // input is compressed and removed as on a real disk.
  ScratchDir dir;
  FuseFileSystem fs(dir / "mnt");
  SKIP_WITHOUT_FUSE(fs);
  fs.add_file("in", *text_, text_->size());
  RunResult r = run_in(dir, {"mnt/in"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  FuseFileSystem::Seen seen = fs.seen();
  EXPECT_EQ(seen.names, std::vector<std::string>{"in.lzma"});
  EXPECT_EQ(seen.unlinked, std::vector<std::string>{"in"});
  EXPECT_EQ(seen.size, packed_->size());
}

} // namespace
