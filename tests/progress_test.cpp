// The progress line: shown on a terminal for a run that lasts, cleared before
// the status line, and never seen by scripts.
#include "lzma/input_record.h"
#include "lzma/naming.h"
#include "lzma/progress.h"
#include "lzma/settings.h"
#include "lzma/walk.h"
#include "support/memory_streams.h"
#include "support/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Standard input that arrives in two parts with a pause between them longer
// than the time after which progress is shown.
RunResult run_with_slow_input(bool stderr_tty, const std::string &output_path,
                              const std::string &data) {
  RunOptions options;
  options.stderr_tty = stderr_tty;
  options.stdout_file = output_path;
  options.feed_stdin = [&](int fd) {
    write_all(fd, data.substr(0, data.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    write_all(fd, data.substr(data.size() / 2));
  };
  return run_program({"-v"}, options);
}

} // namespace

TEST(Progress, ShownAndClearedOnTerminal) {
  ScratchDir dir;
  std::string data = random_bytes(200000, 3);
  RunResult r = run_with_slow_input(true, dir / "out.lzma", data);
  ASSERT_EQ(r.status, 0) << r.err;
  // The terminal shows the line being drawn, then erased, then the status line.
  size_t drawn = r.err.find("\r-: ");
  ASSERT_NE(drawn, std::string::npos) << r.err;
  size_t cleared = r.err.rfind("\r\x1b[K");
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_LT(drawn, cleared);
  EXPECT_NE(r.err.find("KiB/s"), std::string::npos) << r.err;
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(r.err.substr(cleared), "\r\x1b[K-:\t encoded successfully\r\n");

  RunOptions decode;
  decode.stdin_file = dir / "out.lzma";
  RunResult back = run_program({"-d"}, decode);
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(back.out, data);
}

TEST(Progress, AbsentWithoutTerminal) {
  ScratchDir dir;
  RunResult r = run_with_slow_input(false, dir / "out.lzma", random_bytes(200000, 4));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "-:\t encoded successfully\n");
}

TEST(Progress, AbsentWithoutVerbose) {
  ScratchDir dir;
  write_file(dir / "f", sample_text(1000));
  RunOptions options;
  options.cwd = dir.path();
  options.stderr_tty = true;
  RunResult r = run_program({"-k", "f"}, options);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

namespace {

// A terminal whose clock the test moves and whose writes it reads.
class test_screen : public lzma::progress_screen {
public:
  bool wanted() const override { return wanted_; }
  double now() const override { return time; }
  unsigned columns() const override { return width; }
  void put(const std::string &text) override { written += text; }

  // What was written since the last call.
  std::string taken() {
    std::string text;
    text.swap(written);
    return text;
  }

  bool wanted_ = true;
  double time = 100.0;
  unsigned width = 0;
  std::string written;
};

// An input of `size` bytes (its size given as `stated`) with its streams, as
// the run loop hands it to a watch.
struct watched_input {
  watched_input(size_t size, uint64_t stated)
      : record(lzma::input_entry{"-", false, 0, nullptr}, lzma::output_kind::standard) {
    record.name = "notes.txt";
    record.size = stated;
    record.in.stream = new MemoryInStream(std::string(size, 'a'));
    record.out.stream = new MemoryOutStream;
  }
  // Reads `bytes` through the watched input and writes a tenth of them.
  void code(uint32_t bytes) {
    std::string buffer(bytes, '\0');
    uint32_t got = 0;
    ASSERT_EQ(record.in.stream->Read(&buffer[0], bytes, &got), S_OK);
    ASSERT_EQ(got, bytes);
    uint32_t put = 0;
    ASSERT_EQ(record.out.stream->Write(buffer.data(), bytes / 10, &put), S_OK);
  }
  lzma::input_record record;
};

} // namespace

// The line of one input: nothing in the first second, then how far it got,
// and from the third second the time left at the rate so far; cleared when
// the input ends.
TEST(ProgressLine, InputShowsTheTimeLeftOnceItCanBeTold) {
  test_screen screen;
  lzma::input_progress progress(screen);
  watched_input input(1000000, 1000000);
  progress.watch(input.record);
  screen.time += 0.5;
  input.code(100000);
  EXPECT_EQ(screen.taken(), "");
  screen.time += 0.5;
  input.code(100000);  // 200,000 in 1 s (the write comes on the same moment)
  // Drawn as the read arrives, before its write: the output so far.
  EXPECT_EQ(screen.taken(), "\rnotes.txt:  20% 195.3 KiB -> 9.8 KiB, 195.3 KiB/s\x1b[K");
  screen.time += 0.125;  // redrawn at most every quarter of a second
  input.code(1000);
  EXPECT_EQ(screen.taken(), "");
  screen.time += 1.875;
  input.code(99000);  // 300,000 in 3 s: 700,000 to go, 7 s
  EXPECT_EQ(screen.taken(),
            "\rnotes.txt:  30% 293.0 KiB -> 19.6 KiB, 97.7 KiB/s, 0:07 left\x1b[K");
  screen.time += 97.0;
  input.code(300000);  // 600,000 in 100 s: 400,000 to go, 66.7 s, rounded up
  EXPECT_EQ(screen.taken(),
            "\rnotes.txt:  60% 585.9 KiB -> 29.3 KiB, 5.9 KiB/s, 1:07 left\x1b[K");
  progress.unwatch();
  EXPECT_EQ(screen.taken(), "\r\x1b[K");
}

// No time left where it cannot be told: the size is not known (standard
// input), or the input grew past it; hours where it takes that long.
TEST(ProgressLine, TimeLeftOnlyWhenItCanBeTold) {
  struct Case {
    uint64_t stated;   // the size the input is said to have
    uint32_t read;     // bytes read in the four seconds
    std::string line;  // what is drawn then
  };
  const Case cases[] = {
      {UINT64_MAX, 40000, "\rnotes.txt: 39.1 KiB -> 0 B, 9.8 KiB/s\x1b[K"},
      {30000, 40000, "\rnotes.txt: 133% 39.1 KiB -> 0 B, 9.8 KiB/s\x1b[K"},
      {40000, 40000, "\rnotes.txt: 100% 39.1 KiB -> 0 B, 9.8 KiB/s\x1b[K"},
      {40000000, 4000, "\rnotes.txt:   0% 3.9 KiB -> 0 B, 1000 B/s, 11:06:36 left\x1b[K"},
      {0, 40000, "\rnotes.txt: 39.1 KiB -> 0 B, 9.8 KiB/s\x1b[K"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    test_screen screen;
    lzma::input_progress progress(screen);
    watched_input input(c.read, c.stated);
    progress.watch(input.record);
    screen.time += 4.0;
    input.code(c.read);
    EXPECT_EQ(screen.taken(), c.line);
    progress.unwatch();
  }
}

// A line never reaches the terminal's last column, where it would wrap; and
// without -v on a terminal the streams are left as they are.
TEST(ProgressLine, CutToTheTerminalAndOnlyWhenWanted) {
  test_screen screen;
  screen.width = 20;
  lzma::input_progress progress(screen);
  watched_input input(1000, 1000);
  progress.watch(input.record);
  screen.time += 2.0;
  input.code(100);
  EXPECT_EQ(screen.taken(), "\rnotes.txt:  10% 100\x1b[K");
  progress.unwatch();

  test_screen quiet;
  quiet.wanted_ = false;
  lzma::input_progress unwanted(quiet);
  watched_input plain(1000, 1000);
  ISequentialInStream *const before = plain.record.in.stream.get();
  unwanted.watch(plain.record);
  EXPECT_EQ(plain.record.in.stream.get(), before);
  quiet.time += 5.0;
  plain.code(100);
  unwanted.unwatch();
  EXPECT_EQ(quiet.taken(), "");
}

// The line of a run that codes several inputs at once: the inputs done, the
// traffic, and from the third second the time left, from the bytes the run's
// inputs hold, asked for once.
TEST(ProgressLine, WholeRunShowsTheTimeLeft) {
  test_screen screen;
  lzma::run_progress progress(screen);
  int asked = 0;
  progress.size_with([&] {
    ++asked;
    return uint64_t{10} << 20;
  });
  screen.time += 0.875;
  progress.show(0, 8, 1 << 20, 1 << 18);
  EXPECT_EQ(screen.taken(), "");
  screen.time += 0.125;
  progress.show(1, 8, 1 << 20, 1 << 18);
  EXPECT_EQ(screen.taken(), "\r1/8 files, 1.0 MiB -> 256.0 KiB, 1.0 MiB/s\x1b[K");
  EXPECT_EQ(asked, 0);
  screen.time += 3.0;  // 4 MiB in 4 s: 6 MiB to go, 6 s
  progress.show(3, 8, 4 << 20, 1 << 20);
  EXPECT_EQ(screen.taken(), "\r3/8 files, 4.0 MiB -> 1.0 MiB, 1.0 MiB/s, 0:06 left\x1b[K");
  screen.time += 0.125;
  progress.show(3, 8, 4 << 20, 1 << 20);
  EXPECT_EQ(screen.taken(), "");
  screen.time += 4.875;  // 9 MiB in 9 s
  progress.show(7, 8, 9 << 20, 2 << 20);
  EXPECT_EQ(screen.taken(), "\r7/8 files, 9.0 MiB -> 2.0 MiB, 1.0 MiB/s, 0:01 left\x1b[K");
  EXPECT_EQ(asked, 1);
  progress.clear();
  EXPECT_EQ(screen.taken(), "\r\x1b[K");
  progress.clear();
  EXPECT_EQ(screen.taken(), "");

  // Inputs whose size is not known: no time left.
  test_screen other;
  lzma::run_progress unknown(other);
  unknown.size_with([] { return UINT64_MAX; });
  other.time += 5.0;
  unknown.show(1, 2, 1 << 20, 1 << 18);
  EXPECT_EQ(other.taken(), "\r1/2 files, 1.0 MiB -> 256.0 KiB, 204.8 KiB/s\x1b[K");

  // Not on a terminal, or without -v: nothing, and the inputs are not sized.
  test_screen quiet;
  quiet.wanted_ = false;
  lzma::run_progress unwanted(quiet);
  unwanted.size_with([&] { return static_cast<uint64_t>(++asked); });
  quiet.time += 5.0;
  unwanted.show(1, 2, 1 << 20, 1 << 18);
  unwanted.clear();
  EXPECT_EQ(quiet.taken(), "");
  EXPECT_EQ(asked, 1);
}

// What the run's inputs hold: the regular files' sizes; what is skipped adds
// nothing; a FIFO, which -c reads, makes the total unknown.
TEST(ProgressLine, BytesOfTheInputs) {
  ScratchDir dir;
  write_file(dir / "a", std::string(100, 'a'));
  write_file(dir / "b", std::string(2000, 'b'));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  write_file(dir / "sub/c", std::string(30, 'c'));
  ASSERT_EQ(::symlink("a", (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto operands = [&](std::vector<std::string> names) {
    for (std::string &name : names)
      name = dir / name;
    return names;
  };
  const auto entries = [](const std::vector<std::string> &names) {
    std::vector<lzma::input_entry> list;
    for (const std::string &name : names)
      list.push_back({name, false, 0, nullptr});
    return list;
  };
  EXPECT_EQ(lzma::bytes_to_read(entries(operands({"a", "b", "missing", "sub"}))), 2100u);
  EXPECT_EQ(lzma::bytes_to_read(entries(operands({"a", "fifo"}))), UINT64_MAX);
  // Walked: the directory's files, not through the link.
  const bool was = lzma::settings.recursive;
  lzma::settings.recursive = true;
  const std::vector<lzma::input_entry> walked = lzma::walk_operands({dir.path()});
  lzma::settings.recursive = was;
  std::vector<lzma::input_entry> without_fifo;
  for (const lzma::input_entry &entry : walked)
    if (lzma::base_of(entry.name) != "fifo")
      without_fifo.push_back(entry);
  ASSERT_EQ(without_fifo.size() + 1, walked.size());
  EXPECT_EQ(lzma::bytes_to_read(without_fifo), 2130u);
  EXPECT_EQ(lzma::bytes_to_read(walked), UINT64_MAX);
}
