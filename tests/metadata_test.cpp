// What a named output inherits from its input: permission bits, owner, group
// and times; and what it does not (the set-ID bits, anything in a test run or
// with -c).
#include "support/program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

struct stat stat_of(const std::string &path) {
  struct stat st = {};
  if (::stat(path.c_str(), &st) != 0)
    ADD_FAILURE() << "cannot examine " << path;
  return st;
}

void set_times(const std::string &path, struct timespec access, struct timespec modification) {
  struct timespec times[2] = {access, modification};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool is_root() { return ::geteuid() == 0; }

class Metadata : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    text_ = new std::string(sample_text(30000));
    packed_ = new std::string(compress_named(*text_));
  }
  static void TearDownTestSuite() {
    delete text_;
    delete packed_;
  }
  static std::string *text_, *packed_;
};

std::string *Metadata::text_, *Metadata::packed_;

struct ModeCase {
  mode_t input;
  mode_t output;
};

// Files made by the test belong to its own group, so the group change always
// succeeds and the permission bits come over whole.
const ModeCase kModeCases[] = {
    {0600, 0600}, {0640, 0640}, {0644, 0644}, {0755, 0755}, {0700, 0700}, {0444, 0444},
    {0604, 0604}, {0777, 0777}, {0751, 0751}, {0400, 0400}, {04755, 0755}, {02750, 0750},
    {01777, 0777}, {06711, 0711}, {07777, 0777},
};

TEST_F(Metadata, PermissionBitsAreCopiedWithoutSetIdBits) {
  for (bool decompress : {false, true}) {
    for (const ModeCase &c : kModeCases) {
      SCOPED_TRACE(testing::Message() << (decompress ? "decompress " : "compress ") << std::oct
                                      << c.input);
      ScratchDir dir;
      std::string input = decompress ? "f.lzma" : "f", output = decompress ? "f" : "f.lzma";
      write_file(dir / input, decompress ? *packed_ : *text_);
      ASSERT_EQ(::chmod((dir / input).c_str(), c.input), 0);
      RunResult r = run_in(dir, {decompress ? "-d" : "-z", input});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(exists(dir / input));
      EXPECT_EQ(stat_of(dir / output).st_mode & 07777, c.output);
      EXPECT_EQ(read_file(dir / output), decompress ? *text_ : *packed_);
    }
  }
}

// Times are copied to the nanosecond. The access time is the input's as it
// stands after it was read.
TEST_F(Metadata, TimesToTheNanosecond) {
  const struct timespec modifications[] = {
      {1234567890, 123456789}, {1000000000, 999999999}, {1600000000, 0}, {-31536000, 500000000},
      {4102444800, 1}};
  for (bool decompress : {false, true}) {
    for (const struct timespec &m : modifications) {
      SCOPED_TRACE(testing::Message() << (decompress ? "decompress " : "compress ") << m.tv_sec
                                      << "." << m.tv_nsec);
      ScratchDir dir;
      std::string input = decompress ? "f.lzma" : "f", output = decompress ? "f" : "f.lzma";
      write_file(dir / input, decompress ? *packed_ : *text_);
      set_times(dir / input, {1111111111, 987654321}, m);
      struct stat before = stat_of(dir / input);
      RunResult r = run_in(dir, {decompress ? "-dk" : "-k", input});
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat after = stat_of(dir / input);
      struct stat out = stat_of(dir / output);
      EXPECT_EQ(out.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(out.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(out.st_atim.tv_sec, after.st_atim.tv_sec);
      EXPECT_EQ(out.st_atim.tv_nsec, after.st_atim.tv_nsec);
    }
  }
}

TEST_F(Metadata, TimesWhenTheInputIsRemoved) {
  ScratchDir dir;
  write_file(dir / "f", *text_);
  set_times(dir / "f", {1300000000, 5}, {1200000000, 999999999});
  RunResult r = run_in(dir, {"f"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat out = stat_of(dir / "f.lzma");
  EXPECT_EQ(out.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(out.st_mtim.tv_nsec, 999999999);
}

// Through a symbolic link (forced) the metadata is that of the file it names.
TEST_F(Metadata, FollowedLinkGivesTheTargetsMetadata) {
  ScratchDir dir;
  write_file(dir / "f", *text_);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0751), 0);
  set_times(dir / "f", {1300000000, 0}, {1200000000, 0});
  ASSERT_EQ(::symlink("f", (dir / "l").c_str()), 0);
  RunResult r = run_in(dir, {"-f", "l"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat out = stat_of(dir / "l.lzma");
  EXPECT_EQ(out.st_mode & 07777, 0751u);
  EXPECT_EQ(out.st_mtime, 1200000000);
  EXPECT_TRUE(exists(dir / "f"));
  EXPECT_FALSE(exists(dir / "l"));
}

// A replaced output (forced) gets the input's bits, and so does the file that
// takes the place of a dangling output link (whose target is not created).
TEST_F(Metadata, ReplacedAndLinkedOutputs) {
  ScratchDir dir;
  write_file(dir / "f", *text_);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0604), 0);
  set_times(dir / "f", {1300000000, 0}, {1200000000, 0});
  write_file(dir / "f.lzma", "old");
  ASSERT_EQ(::chmod((dir / "f.lzma").c_str(), 0666), 0);
  RunResult r = run_in(dir, {"-fk", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stat_of(dir / "f.lzma").st_mode & 07777, 0604u);
  EXPECT_EQ(stat_of(dir / "f.lzma").st_mtime, 1200000000);

  ASSERT_EQ(::unlink((dir / "f.lzma").c_str()), 0);
  ASSERT_EQ(::symlink("target", (dir / "f.lzma").c_str()), 0);
  r = run_in(dir, {"-fk", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists(dir / "target"));
  struct stat replaced;
  ASSERT_EQ(::lstat((dir / "f.lzma").c_str(), &replaced), 0);
  EXPECT_TRUE(S_ISREG(replaced.st_mode));
  EXPECT_EQ(replaced.st_mode & 07777, 0604u);
  EXPECT_EQ(replaced.st_mtime, 1200000000);
  EXPECT_EQ(read_file(dir / "f.lzma"), *packed_);
}

// With -c nothing is copied to standard output's file, and the input stays.
TEST_F(Metadata, StandardOutputGetsNothing) {
  ScratchDir dir;
  write_file(dir / "f", *text_);
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0640), 0);
  set_times(dir / "f", {1300000000, 0}, {1200000000, 0});
  write_file(dir / "out", "");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0606), 0);
  RunOptions options;
  options.stdout_file = dir / "out";
  RunResult r = run_in(dir, {"-c", "f"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat out = stat_of(dir / "out");
  EXPECT_EQ(out.st_mode & 07777, 0606u);
  EXPECT_NE(out.st_mtime, 1200000000);
  EXPECT_EQ(read_file(dir / "out"), *packed_);
  EXPECT_EQ(stat_of(dir / "f").st_mode & 07777, 0640u);
  EXPECT_EQ(stat_of(dir / "f").st_mtime, 1200000000);
}

// A test run writes to /dev/null and must give it nothing of the input's.
TEST_F(Metadata, TestRunLeavesDevNullAlone) {
  if (!is_root())
    GTEST_SKIP() << "only root could change /dev/null";
  ScratchDir dir;
  write_file(dir / "f.lzma", *packed_);
  ASSERT_EQ(::chown((dir / "f.lzma").c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod((dir / "f.lzma").c_str(), 0600), 0);
  set_times(dir / "f.lzma", {1300000000, 0}, {1200000000, 0});
  struct stat null_before = stat_of("/dev/null");
  RunResult r = run_in(dir, {"-t", "f.lzma"});
  struct stat null_after = stat_of("/dev/null");
  // Put it right at once should it have been changed: other tests need it.
  if (null_after.st_mode != null_before.st_mode)
    ::chmod("/dev/null", null_before.st_mode & 07777);
  if (null_after.st_uid != null_before.st_uid || null_after.st_gid != null_before.st_gid) {
    EXPECT_EQ(::chown("/dev/null", null_before.st_uid, null_before.st_gid), 0);
  }
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(null_after.st_mode, null_before.st_mode);
  EXPECT_EQ(null_after.st_uid, null_before.st_uid);
  EXPECT_EQ(null_after.st_gid, null_before.st_gid);
  EXPECT_NE(null_after.st_mtime, 1200000000);
  struct stat input = stat_of(dir / "f.lzma");
  EXPECT_EQ(input.st_mode & 07777, 0600u);
  EXPECT_EQ(input.st_uid, 1234u);
  EXPECT_EQ(input.st_mtime, 1200000000);
}

TEST_F(Metadata, OwnerAndGroupAsRoot) {
  if (!is_root())
    GTEST_SKIP() << "only root can give files to other users";
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } cases[] = {{1234, 1234, 0640}, {1234, 5678, 0754}, {0, 5678, 0660}, {4321, 0, 0604}};
  for (bool decompress : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (decompress ? "decompress " : "compress ") << c.uid << ":"
                                      << c.gid);
      ScratchDir dir;
      std::string input = decompress ? "f.lzma" : "f", output = decompress ? "f" : "f.lzma";
      write_file(dir / input, decompress ? *packed_ : *text_);
      ASSERT_EQ(::chown((dir / input).c_str(), c.uid, c.gid), 0);
      ASSERT_EQ(::chmod((dir / input).c_str(), c.mode), 0);
      RunResult r = run_in(dir, {decompress ? "-d" : "-z", input});
      EXPECT_EQ(r.status, 0) << r.err;
      struct stat out = stat_of(dir / output);
      EXPECT_EQ(out.st_uid, c.uid);
      EXPECT_EQ(out.st_gid, c.gid);
      EXPECT_EQ(out.st_mode & 07777, c.mode);
    }
  }
}

// A user who cannot give the output the input's group narrows the group and
// other bits to what both allowed, so that no one gains access by the copy.
TEST_F(Metadata, ReducedBitsWhenTheGroupCannotBeGiven) {
  if (!is_root())
    GTEST_SKIP() << "needs root to run the program as another user";
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t input;
    mode_t output;
    gid_t output_group;
  } cases[] = {
      // Group 0, of which the user is no member: the reduced bits.
      {kNobody, 0, 0754, 0744, kNogroup},
      {kNobody, 0, 0640, 0600, kNogroup},
      {kNobody, 0, 0664, 0644, kNogroup},
      {kNobody, 0, 0751, 0711, kNogroup},
      {kNobody, 0, 0707, 0700, kNogroup},
      {kNobody, 0, 0777, 0777, kNogroup},
      {kNobody, 0, 04754, 0744, kNogroup},
      {kNobody, 5678, 0654, 0644, kNogroup},
      // Somebody else's file, readable by all: neither owner nor group can be given.
      {0, 0, 0644, 0644, kNogroup},
      {0, 0, 0674, 0644, kNogroup},
      // The user's own group: the bits come over whole.
      {kNobody, kNogroup, 0754, 0754, kNogroup},
      {kNobody, kNogroup, 0640, 0640, kNogroup},
  };
  for (bool decompress : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (decompress ? "decompress " : "compress ") << c.owner
                                      << ":" << c.group << " " << std::oct << c.input);
      ScratchDir dir;
      ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNogroup), 0);
      std::string input = decompress ? "f.lzma" : "f", output = decompress ? "f" : "f.lzma";
      write_file(dir / input, decompress ? *packed_ : *text_);
      ASSERT_EQ(::chown((dir / input).c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod((dir / input).c_str(), c.input), 0);
      RunOptions options;
      options.uid = kNobody;
      options.gid = kNogroup;
      RunResult r = run_in(dir, {decompress ? "-dk" : "-k", input}, options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      struct stat out = stat_of(dir / output);
      EXPECT_EQ(out.st_mode & 07777, c.output);
      EXPECT_EQ(out.st_uid, kNobody);
      EXPECT_EQ(out.st_gid, c.output_group);
      EXPECT_EQ(read_file(dir / output), decompress ? *text_ : *packed_);
    }
  }
}

} // namespace
