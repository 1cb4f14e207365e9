// Removal of half-written outputs when the process is ended by a signal. The
// handler only walks a fixed table of pending outputs (a directory descriptor
// and a name in preallocated storage per slot) and unlinks the armed ones, so
// it allocates nothing and calls only async-signal-safe functions. The table
// holds several outputs at once, so that coders working side by side can each
// have one pending.
//
// The callers keep the order that makes this safe: a slot is armed only once
// its file exists, and it is disarmed (or the file removed through it) before
// anything else is done about the file under its name.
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
// delivered once removal is armed.
class signals_held {
public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held &) = delete;
  signals_held &operator=(const signals_held &) = delete;

private:
  sigset_t previous_;
};

// The slot number of a pending output; kNoRemoval when there is none.
constexpr int kNoRemoval = -1;

// Arms the removal of `name` in the directory open as dir_fd (AT_FDCWD for a
// name relative to the current directory). Returns the slot, or kNoRemoval
// when the name does not fit or every slot is taken.
int arm_removal(int dir_fd, const char *name);

// Forgets the slot without removing anything (the file is finished or was
// renamed away); `slot` becomes kNoRemoval. Does nothing for kNoRemoval.
void disarm_removal(int &slot);

// Removes the slot's file now, then forgets the slot, in that order, so that
// an interruption in between cannot leave the file behind; `slot` becomes
// kNoRemoval. Does nothing for kNoRemoval.
void remove_now(int &slot);

} // namespace lzma
