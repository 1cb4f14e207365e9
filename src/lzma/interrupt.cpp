#include "lzma/interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace lzma {

const int kCleanupSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                               SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
const int kCleanupSignalCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];

namespace {

// A slot is free, being filled by its owner, or armed. The state is a
// lock-free atomic, which a handler may read and which slots claimed from
// several threads need.
enum : int { kFree = 0, kFilling = 1, kArmed = 2 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

// No member has an initialiser, and a free slot is all zeros, so that the
// table (a megabyte of names) is zero-initialised storage that no page of is
// touched before a slot is armed: a run that writes no file never faults it in.
struct table_entry {
  std::atomic<int> state;  // kFree
  int dir_fd;              // set when the slot is filled
  char name[PATH_MAX];
};

table_entry pending[kRemovalSlots];

void unlink_slot(const table_entry &p) { (void)::unlinkat(p.dir_fd, p.name, 0); }

// Creations under way on threads other than the one the handler runs on, and
// whether a handler is ending the process: the handler waits for the first to
// drop to zero before it looks at the table, and no creation starts after it.
std::atomic<int> creating{0};
std::atomic<bool> ending{false};

// The thread that installed the handlers (the main thread), which alone keeps
// the signals open while workers run; set once, before any worker starts.
pthread_t handling_thread;
bool handling_thread_known = false;
static_assert(std::atomic<bool>::is_always_lock_free, "the handler sets it");

sigset_t cleanup_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals)
    sigaddset(&set, sig);
  return set;
}

} // namespace

// The handler announces the end before it waits for the creations under way,
// and a creation announces itself before it looks whether the end has come
// (both sequentially consistent), so that at least one of the two sees the
// other: either the handler waits for that creation, or the creation gives
// its count back and never starts.
void signal_handler(int sig) {
  // The removals may set errno; as every handler, this one gives the
  // interrupted code its errno back.
  const int saved_errno = errno;
  ending.store(true);
  // The creations are a few system calls each; their threads get the
  // processor meanwhile, even on a busy machine.
  while (creating.load() != 0)
    ::sched_yield();
  for (const table_entry &p : pending)
    if (p.state.load() == kArmed)
      unlink_slot(p);
  std::signal(sig, SIG_DFL);
  // Raised for this thread alone, where it waits until the handler returns:
  // sent to the process, a worker taking what its writes raised
  // (take_raised_signal) could take SIGPIPE or SIGXFSZ first.
  ::raise(sig);
  errno = saved_errno;
}

void install_signal_handlers() {
  handling_thread = ::pthread_self();
  handling_thread_known = true;
  for (int sig : kCleanupSignals) {
    struct sigaction current;
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      continue;
    std::signal(sig, signal_handler);
  }
}

signals_held::signals_held() {
  sigset_t held = cleanup_set();
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  creating.fetch_add(1);
  // A handler on another thread is removing the outputs and ending the
  // process: nothing more may be created, and the end is near. The count is
  // given back first, or the handler would wait for this thread for ever.
  if (ending.load()) {
    creating.fetch_sub(1);
    for (;;)
      ::pause();
  }
}

signals_held::~signals_held() {
  creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void leave_signals_to_others() {
  sigset_t held = cleanup_set();
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

signals_blocked::signals_blocked() {
  sigset_t held = cleanup_set();
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

signals_blocked::~signals_blocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int take_raised_signal() {
  sigset_t raised;
  sigemptyset(&raised);
  sigaddset(&raised, SIGPIPE);
  sigaddset(&raised, SIGXFSZ);
  const struct timespec now = {0, 0};
  siginfo_t info;
  int sig = ::sigtimedwait(&raised, &info, &now);
  if (sig <= 0)
    return 0;
  // What is pending for the whole process may be taken too: one sent from
  // outside (by kill) is handed on to the thread that handles signals at once.
  if (info.si_pid != ::getpid()) {
    raise_for_process(sig);
    return 0;
  }
  return sig;
}

// Sent to the handling thread itself rather than to the process, so that no
// worker's take_raised_signal can take it on the way.
void raise_for_process(int sig) {
  if (handling_thread_known)
    (void)::pthread_kill(handling_thread, sig);
  else
    (void)::kill(::getpid(), sig);
}

int removal_table::arm(int dir_fd, const char *name) {
  size_t length = std::strlen(name);
  if (length >= PATH_MAX)
    return none;
  for (int slot = 0; slot < kRemovalSlots; ++slot) {
    int expected = kFree;
    if (!pending[slot].state.compare_exchange_strong(expected, kFilling))
      continue;
    pending[slot].dir_fd = dir_fd;
    std::memcpy(pending[slot].name, name, length + 1);
    // The handler reads the name only after it sees the slot armed.
    pending[slot].state.store(kArmed);
    return slot;
  }
  return none;
}

void removal_table::disarm(int &slot) {
  if (slot == none)
    return;
  pending[slot].state.store(kFree);
  slot = none;
}

void removal_table::remove(int &slot) {
  if (slot == none)
    return;
  unlink_slot(pending[slot]);
  disarm(slot);
}

} // namespace lzma
