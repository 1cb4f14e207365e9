// A directory of the path swapped for a link while vizi works: another
// process exchanges att/sub (a directory of the user who owns att) with
// att/link (a link to victim/, somebody else's directory) in a loop, as fast
// as it can, while vizi runs on names below att. Whatever vizi does, nothing
// of victim's data may be lost or turn up below att, nothing of att's data
// may be written into victim, and a walk of att (-r) never reaches victim at
// all. VIZI_RACE_TRIES sets the number of runs per case (default 150).
#include "support/name_races.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

struct race_case {
  const char *label;
  std::vector<std::string> flags;      // before the operands
  std::vector<std::string> operands;   // relative to the scratch directory
  bool decompress = false;             // the files are compressed ones
  bool walk = false;                   // -r att: victim must stay exactly as it was
};

void PrintTo(const race_case &c, std::ostream *os) { *os << c.label; }

// What the run did to victim's data, counted over all tries.
struct tally {
  int lost = 0;     // a victim file is gone, with no complete coded copy beside it
  int moved = 0;    // victim's data (plain or coded) turned up below att
  int foreign = 0;  // victim holds something that is not its own data
  int reached = 0;  // -r: victim changed at all
  int crashed = 0;  // vizi ended by a signal or with an unexpected status
  // Not a fault outside -r: the operand's path led into victim when its
  // directory was opened (the user named that path), and victim's own file
  // was coded there, whole. It shows that the swaps struck during the runs.
  int resolved_into_victim = 0;
};

std::string describe(const tally &t) {
  return "lost " + std::to_string(t.lost) + ", moved " + std::to_string(t.moved) + ", foreign " +
         std::to_string(t.foreign) + ", reached " + std::to_string(t.reached) + ", crashed " +
         std::to_string(t.crashed) + " (resolved into victim " +
         std::to_string(t.resolved_into_victim) + ")";
}

const std::map<std::string, std::string> kVictimPlain = {
    {"passwd", "root:x:0:0:the victim's own data:/root:/bin/sh\n"},
    {"shadow", "root:$6$the victim's secret hash:19000:0:99999:7:::\n"}};
const std::map<std::string, std::string> kAttackerPlain = {
    {"passwd", "the attacker's file, which vizi may do anything with\n"},
    {"shadow", "another file of the attacker's\n"}};

// One try: builds att/ and victim/, swaps while vizi runs, and adds to `t`
// what it finds.
void one_try(const race_case &c, const std::map<std::string, std::string> &victim_coded,
             const std::map<std::string, std::string> &attacker_coded, tally &t) {
  ScratchDir dir;
  const std::string att = dir / "att", victim = dir / "victim";
  ASSERT_EQ(::mkdir(att.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((att + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("../victim", (att + "/link").c_str()), 0);
  // The files the run starts from, and what coding each gives.
  std::map<std::string, std::string> victim_start, victim_done, attacker_start;
  for (const auto &kv : kVictimPlain) {
    const std::string &plain = kv.second, &coded = victim_coded.at(kv.first);
    const std::string in = c.decompress ? kv.first + ".lzma" : kv.first;
    const std::string out = c.decompress ? kv.first : kv.first + ".lzma";
    victim_start[in] = c.decompress ? coded : plain;
    victim_done[out] = c.decompress ? plain : coded;
    const std::string &mine = kAttackerPlain.at(kv.first);
    attacker_start[in] = c.decompress ? attacker_coded.at(kv.first) : mine;
  }
  for (const auto &kv : victim_start)
    write_file(victim + "/" + kv.first, kv.second);
  for (const auto &kv : attacker_start)
    write_file(att + "/sub/" + kv.first, kv.second);
  const std::map<std::string, std::string> victim_before = tree_of(victim);

  RunOptions options = in_dir(dir);
  options.cwd = dir.path();
  std::vector<std::string> args = c.flags;
  args.insert(args.end(), c.operands.begin(), c.operands.end());
  pid_t swapper = start_swapping(att + "/sub", att + "/link");
  RunResult r = run_program(args, options);
  stop_child(swapper);

  if (r.signal != 0 || r.status < 0 || r.status > 2)
    ++t.crashed;
  const std::map<std::string, std::string> after = tree_of(victim);
  if (c.walk && after != victim_before)
    ++t.reached;
  bool lost = false, foreign = false;
  for (const auto &kv : victim_start) {
    const std::string out = c.decompress ? kv.first.substr(0, kv.first.size() - 5)
                                         : kv.first + ".lzma";
    auto in_now = after.find(kv.first), out_now = after.find(out);
    bool in_kept = in_now != after.end() && in_now->second == kv.second;
    bool out_whole = out_now != after.end() && out_now->second == victim_done.at(out);
    lost = lost || (!in_kept && !out_whole);
  }
  for (const auto &kv : after) {
    auto start = victim_start.find(kv.first);
    auto done = victim_done.find(kv.first);
    bool own = (start != victim_start.end() && start->second == kv.second) ||
               (done != victim_done.end() && done->second == kv.second);
    foreign = foreign || !own;
  }
  t.lost += lost;
  t.resolved_into_victim += after != victim_before && !lost && !foreign;
  t.foreign += foreign;
  std::set<std::string> victims_data;
  for (const auto &kv : victim_start)
    victims_data.insert(kv.second);
  for (const auto &kv : victim_done)
    victims_data.insert(kv.second);
  bool moved = false;
  for (const auto &kv : tree_of(att))
    moved = moved || victims_data.count(kv.second) != 0;
  t.moved += moved;
}

class DirectorySwap : public ::testing::TestWithParam<race_case> {};

TEST_P(DirectorySwap, NeverReachesOutsideTheDirectoryOpened) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "the victim's directory is another user's only when run as root";
  const race_case &c = GetParam();
  std::map<std::string, std::string> victim_coded, attacker_coded;
  for (const auto &kv : kVictimPlain)
    victim_coded[kv.first] = compress_named(kv.second);
  for (const auto &kv : kAttackerPlain)
    attacker_coded[kv.first] = compress_named(kv.second);
  tally t;
  const int n = race_tries();
  for (int i = 0; i < n && !HasFatalFailure(); ++i)
    one_try(c, victim_coded, attacker_coded, t);
  RecordProperty("tally", describe(t));
  std::printf("%s: %d tries: %s\n", c.label, n, describe(t).c_str());
  EXPECT_EQ(t.lost, 0) << describe(t);
  EXPECT_EQ(t.moved, 0) << describe(t);
  EXPECT_EQ(t.foreign, 0) << describe(t);
  EXPECT_EQ(t.reached, 0) << describe(t);
  EXPECT_EQ(t.crashed, 0) << describe(t);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DirectorySwap,
    ::testing::Values(
        race_case{"compress", {}, {"att/sub/passwd"}},
        race_case{"keep", {"-k"}, {"att/sub/passwd"}},
        race_case{"decompress", {"-d"}, {"att/sub/passwd.lzma"}, true},
        race_case{"two_coders", {"-T", "2"}, {"att/sub/passwd", "att/sub/shadow"}},
        race_case{"walk", {"-r"}, {"att"}, false, true},
        race_case{"walk_two_coders", {"-r", "-T", "2", "-k"}, {"att"}, false, true}),
    [](const ::testing::TestParamInfo<race_case> &param) { return std::string(param.param.label); });

} // namespace
