// A run that codes one input at a time flushes each completed output on
// threads of their own (flush_named_output) and gives it its final name there
// (publish_reported), while the next inputs are coded: the waits for the disk
// overlap the coding and each other (a file system commits flushes that come
// together at once). Until its flush is over an output keeps its temporary
// name, its removal armed, and it is renamed as soon as it is and every
// earlier one has been, in the order of the inputs; so a signal at any moment
// leaves what it leaves with the flush on the main thread, the input alone
// before the rename and the input beside its complete output after, and no
// output is renamed after an earlier one failed to be (nor after an earlier
// one failed its check, which flush_named_output ends first when the coding
// left it for later). The same threads make the last close of removed
// inputs, whose blocks are freed then. Used by the main thread, which takes
// the outcomes in the order the outputs were started.
#pragma once

#include "lzma/input.h"
#include "lzma/input_record.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lzma {

class output_flusher {
public:
  // Flushes at once: four take most of what a local disk gives (flushes of
  // small files on ext4: 0.5 to 1.2 ms each one at a time, 0.16 to 0.33 ms
  // each four at a time, little less with more).
  static constexpr size_t kAtOnce = 4;

  // Starts the threads, with the cleanup signals left to the main thread.
  // Without any, each flush is made at once by start(): so too under a
  // file-size limit (RLIMIT_FSIZE), where a write of the next input may end
  // the process by SIGXFSZ at a moment known in advance, which must find
  // every earlier output renamed, as it does when the flushes are the main
  // thread's.
  output_flusher();
  // Waits for the flushes under way, then ends the threads.
  ~output_flusher();
  output_flusher(const output_flusher &) = delete;
  output_flusher &operator=(const output_flusher &) = delete;

  // Flushes the record's completed output and gives it its final name; the
  // record is the flusher's until its outcome is taken. At most kAtOnce
  // under way.
  void start(input_record &record);

  // How many were started and their outcomes not yet taken.
  size_t under_way() const { return started_ - taken_; }

  // Whether the oldest one under way is over.
  bool oldest_over();

  // Closes the descriptor on one of the threads, once no flush waits for
  // one. The last close of a removed file frees its blocks, which on a file
  // system mounted with `discard` waits for the device: not the coder's
  // wait. Without threads, or with `most` waiting to be closed already, it
  // is closed at once, so that the descriptors held stay bounded.
  void close_later(int fd, size_t most);

  // Waits for the oldest one under way and returns its outcome: that of
  // flush_named_output, or else of publish_reported, whose `waiting` it sets.
  outcome take_oldest(bool *waiting);

private:
  struct flush {
    input_record *record;
    uint64_t number;  // in the order started
    bool over = false;
    bool waiting = false;
    outcome result = outcome::done;
  };

  void run();

  std::mutex lock_;
  // Idle threads wait on work_, one woken for each flush or close handed
  // over; changed_ tells of renames and of flushes that are over.
  std::condition_variable work_;
  std::condition_variable changed_;
  // Lock_, all of them:
  std::deque<std::unique_ptr<flush>> flushes_;  // under way, oldest first
  std::vector<int> closes_;  // descriptors left to close
  size_t next_ = 0;         // the first in flushes_ that no thread took yet
  uint64_t renamed_ = 0;    // the number of the next one whose turn to be renamed it is
  bool stopped_ = false;    // one failed to be renamed: no later one is
  bool closing_ = false;
  // Main thread:
  uint64_t started_ = 0;
  uint64_t taken_ = 0;
  std::vector<std::thread> threads_;
};

} // namespace lzma
