// Removal of half-written outputs when the process is ended by a signal. The
// handler only walks a fixed table of pending outputs (a directory descriptor
// and a name in preallocated storage per slot) and unlinks the armed ones, so
// it allocates nothing and calls only async-signal-safe functions. The table
// holds several outputs at once, so that coders working side by side can each
// have one pending.
//
// The table is reached only through pending_output (output_file.h), which
// keeps the order that makes this safe: a slot is armed only once its file
// exists, and it is disarmed (or the file removed through it) before anything
// else is done about the file under its name.
#pragma once

#include <csignal>

namespace lzma {

// The signals whose default action ends the process and that a user, a shell
// or a resource limit may send while an output is written.
extern const int kCleanupSignals[];
extern const int kCleanupSignalCount;

// Installs the handler for every signal of kCleanupSignals, except for one that
// was ignored when the program started (nohup, background jobs): it stays so.
void install_signal_handlers();

// Removes every armed output, restores the default action and raises sig
// again, so that the process ends by it.
void signal_handler(int sig);

// Holds the signals of kCleanupSignals back in the calling thread while it
// lives. Creating an output and arming its removal happen under one, so that a
// signal cannot strike between the two and leave a new file behind; it is
// delivered once removal is armed. A handler running meanwhile on another
// thread waits until every one of these has ended before it removes the
// outputs, and one made after the handler started never returns (the
// process is about to end) and holds nothing the handler waits for.
class signals_held {
public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

private:
  sigset_t previous_;
};

// Blocks the signals of kCleanupSignals in the calling thread for good, so
// that the handler runs on another one (the worker threads of a run that
// codes several inputs at once leave them to the main thread).
void leave_signals_to_others();

// Holds the signals of kCleanupSignals back in the calling thread while it
// lives, and does nothing else: the threads started meanwhile begin with them
// held back, so that none can take a signal before leave_signals_to_others.
class signals_blocked {
public:
  signals_blocked();
  ~signals_blocked();
  signals_blocked(const signals_blocked &) = delete;
  signals_blocked &operator=(const signals_blocked &) = delete;

private:
  sigset_t previous_;
};

// A thread that holds the signals back and writes where a write raises one
// (SIGPIPE on a closed pipe, SIGXFSZ past the file-size limit) finds it
// pending on itself while the write fails (EPIPE, EFBIG). Takes such a signal
// away from the calling thread and returns it; 0 when there is none. One sent
// to the process from outside that it happens to find is raised for the
// process again at once (raise_for_process), and 0 returned.
int take_raised_signal();

// Raises sig for the thread that installed the handlers (the one that handles
// signals), which takes it as if its own write had raised it: the handler
// removes the pending outputs and ends the process by it (or nothing happens
// when sig was left ignored). Called on that thread, returns only then.
void raise_for_process(int sig);

// How many outputs may be pending at once, across all threads.
constexpr int kRemovalSlots = 256;

// The table of pending outputs that the signal handler removes. Its slots are
// handed out to pending_output alone, which owns one for as long as its file
// must go on failure; nothing else may arm, disarm or remove one.
class removal_table {
  friend class pending_output;
  friend struct removal_table_probe;  // the table's own tests

  // The slot number of a pending output; none when there is none.
  static constexpr int none = -1;

  // Arms the removal of `name` in the directory open as dir_fd (AT_FDCWD for
  // a name relative to the current directory). Returns the slot, or none when
  // the name does not fit or every slot is taken.
  static int arm(int dir_fd, const char *name);

  // Forgets the slot without removing anything (the file is finished or was
  // renamed away); `slot` becomes none. Does nothing for none.
  static void disarm(int &slot);

  // Removes the slot's file now, then forgets the slot, in that order, so
  // that an interruption in between cannot leave the file behind; `slot`
  // becomes none. Does nothing for none.
  static void remove(int &slot);
};

} // namespace lzma
