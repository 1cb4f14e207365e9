// A file system of its own, served by the test through the kernel's FUSE
// device: its flush to disk (fsync) or close can be made to fail, an input can
// be renamed over or appended to right after its last read, and reads can be
// held back until the test lets them go. The only dependable way to see what
// the program does at those moments. One flat directory; files keep names,
// attributes and data.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct fuse_in_header;
struct fuse_attr;

// Skips the running test, with the reason, when fs could not be mounted.
#define SKIP_WITHOUT_FUSE(fs)                                                                     \
  if (!(fs).mounted())                                                                            \
  GTEST_SKIP() << "cannot mount a FUSE file system here"

namespace testing_support {

class FuseFileSystem {
public:
  // watched: a path checked, when the flush to disk of a file arrives, for
  // whether it still exists.
  FuseFileSystem(const std::string &mountpoint, int fsync_error = 0, int flush_error = 0,
                 const std::string &watched = "");
  ~FuseFileSystem();
  FuseFileSystem(const FuseFileSystem &) = delete;
  FuseFileSystem &operator=(const FuseFileSystem &) = delete;

  bool mounted() const { return mounted_; }

  // A file that is there from the start, with these times, whose reported
  // size may differ from what reading it delivers (it is read past the
  // kernel's caches).
  void add_file(const std::string &name, const std::string &content, uint64_t reported_size,
                uint64_t mtime = 0, uint32_t mtimensec = 0);

  // Makes every flush of the directory (fsync on it) fail with error.
  void fail_directory_flush(int error);

  // What happens to the name once a read of it has reached the end of its data.
  // rewritten_in_place changes a byte and puts the modification time back,
  // as `dd conv=notrunc` and then `touch -d` do: only the status-change time
  // moves.
  enum class AfterLastRead { nothing, renamed_over, appended, rewritten_in_place };
  void after_last_read(const std::string &name, AfterLastRead change);

  // Reads of the name from the offset on wait until they are released;
  // held_reads says how many are waiting (of one process, when pid is given).
  // release_reads(pid) lets one process's reads go and holds it no more;
  // release_reads() lets every read go and holds none from then on.
  void hold_reads(const std::string &name, uint64_t from_offset);
  size_t held_reads(pid_t pid = 0);
  void release_reads(pid_t pid);
  void release_reads();

  struct Seen {
    std::vector<uint32_t> opcodes;
    std::vector<std::string> unlinked;
    std::vector<std::string> renamed;  // "old -> new"
    std::vector<std::string> names;    // at the time of asking
    std::vector<std::string> names_at_fsync;
    bool watched_at_fsync = false;
    uint64_t size = 0;  // of the file last written or changed
    uint32_t mode = 0;
    uint64_t mtime = 0;
    uint32_t mtimensec = 1;
  };
  Seen seen();
  // The data of a file by name; empty when there is none.
  std::string content(const std::string &name);

private:
  struct Node {
    uint32_t mode = 0;
    uint32_t uid = 0, gid = 0;
    uint64_t size = 0;
    uint64_t atime = 0, mtime = 0;
    uint32_t atimensec = 0, mtimensec = 0;
    uint64_t ctime = 0;
    std::string content;
    bool direct = false;
    AfterLastRead after = AfterLastRead::nothing;
    uint64_t hold_from = UINT64_MAX;
  };
  struct HeldRead {
    pid_t pid;
    uint64_t unique;
    uint64_t node;
    uint64_t offset;
    uint32_t size;
  };

  void serve();
  void reply(uint64_t unique, int error, const void *data = nullptr, size_t size = 0);
  void handle(const fuse_in_header &in, const char *arg);
  void reply_read(uint64_t unique, uint64_t node, uint64_t offset, uint32_t size);
  void reply_entry(uint64_t unique, uint64_t id, const void *extra = nullptr,
                   size_t extra_size = 0);
  void reply_attr(uint64_t unique, uint64_t id);
  void fill_attr(uint64_t id, fuse_attr &a) const;
  void remember(const Node &n);
  void change_after_last_read(uint64_t id);

  std::string mountpoint_;
  int fsync_error_, flush_error_;
  int fsyncdir_error_ = 0;
  std::string watched_;
  int fd_ = -1;
  bool mounted_ = false;
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::mutex mutex_;
  Seen seen_;
  std::map<uint64_t, Node> nodes_;
  std::map<std::string, uint64_t> names_;
  std::vector<HeldRead> held_;
  std::set<pid_t> unheld_;
  uint64_t next_id_ = 2;
};

} // namespace testing_support
