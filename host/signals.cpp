#include "host/signals.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>

namespace korvus::host {

namespace {

// A closed pipe on the console stops the run as a user's Ctrl-C does.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Faults of the process itself: handled whatever the parent set.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// The other signals whose default action ends the process; one that the
// parent ignores stays ignored. SIGQUIT belongs here: Ctrl-\ raises it from
// the terminal, and its default action would leave it without echo.
constexpr int ENDING_SIGNALS[] = {SIGQUIT,   SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr size_t FILE_SLOTS = SignalHandling::FILE_SLOTS;

// A file slot is claimed by one thread, filled, then set; a handler takes a
// set one for removal, and it stays taken, so that no thread reuses the
// path while the handler reads it.
enum FileState : uint8_t { file_free, file_filling, file_set, file_removing };

// What the handlers share with the run. Signals are process-wide, so this
// is the one place with process-wide state; SignalHandling owns it while
// installed.
struct SignalSlot {
  std::atomic<int> stop_signal = 0;
  std::atomic<const TerminalMode*> terminal = nullptr;
  std::atomic<int> wake_write_fd = -1;
  std::atomic<bool> owned = false;
  // Threads inside a SignalsHeld: one may have made a temporary file that it
  // has not registered yet, which a handler on another thread waits for.
  std::atomic<int> threads_holding = 0;
};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "read in signal handlers");
static_assert(std::atomic<int>::is_always_lock_free, "written in signal handlers");
static_assert(std::atomic<const TerminalMode*>::is_always_lock_free, "read in signal handlers");

constinit SignalSlot slot;

// The temporary files, in storage made before any signal can come: a
// handler may not allocate. All zeros (every slot file_free), apart from
// SignalSlot's -1, so that its megabytes take no room in the program file.
struct TemporaryFiles {
  char paths[FILE_SLOTS][PATH_MAX] = {};
  std::atomic<uint8_t> state[FILE_SLOTS] = {};
};
static_assert(file_free == 0, "a zero slot is a free one");

constinit TemporaryFiles temporary_files;

void restore_terminal() noexcept {
  if (const TerminalMode* terminal = slot.terminal.load()) terminal->restore_for_signal();
}

// The longest that a handler waits for the threads inside a SignalsHeld.
constexpr int HELD_WAIT_STEPS = 1000;
constexpr long HELD_WAIT_STEP_NS = 1000000;

void remove_temporary_files() noexcept {
  const int saved_errno = errno;
  // A signal sent to the process comes to a thread that does not hold it
  // back, while another may be between making a file and registering it.
  const timespec step{.tv_sec = 0, .tv_nsec = HELD_WAIT_STEP_NS};
  for (int waited = 0; slot.threads_holding.load() > 0 && waited < HELD_WAIT_STEPS; ++waited) {
    nanosleep(&step, nullptr);
  }
  for (size_t index = 0; index < FILE_SLOTS; ++index) {
    uint8_t set = file_set;
    if (temporary_files.state[index].compare_exchange_strong(set, file_removing)) {
      unlink(temporary_files.paths[index]);
    }
  }
  errno = saved_errno;
}

void set_action(int signal, void (*handler)(int)) noexcept {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The run's own blocking calls go on; it polls for the stop.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Ends the calling thread's blocking of the signal after raising it, so the
// default action happens now, here.
void raise_by_default(int signal) noexcept {
  set_action(signal, SIG_DFL);
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void on_stop(int signal) {
  int none = 0;
  slot.stop_signal.compare_exchange_strong(none, signal);
  const int saved_errno = errno;
  const char byte = 1;
  // Non-blocking: a full pipe is readable already.
  if (const int fd = slot.wake_write_fd.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void on_suspend(int signal) {
  const int saved_errno = errno;
  restore_terminal();
  raise_by_default(signal);
  // Continued. SIGCONT's handler has put the mode back already; this is
  // for a process group that the system does not stop (an orphaned one).
  set_action(signal, on_suspend);
  if (const TerminalMode* terminal = slot.terminal.load()) terminal->reenter_for_signal();
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  if (const TerminalMode* terminal = slot.terminal.load()) terminal->reenter_for_signal();
  errno = saved_errno;
}

// A crash or another signal that ends the process: only async-signal-safe
// calls from here on.
void on_ending(int signal) {
  remove_temporary_files();
  restore_terminal();
  raise_by_default(signal);
}

}  // namespace

SignalHandling::~SignalHandling() { uninstall(); }

void SignalHandling::install(const TerminalMode* terminal) {
  if (installed_) return;
  [[maybe_unused]] const bool was_owned = slot.owned.exchange(true);
  assert(!was_owned && "one SignalHandling at a time");
  installed_ = true;
  slot.stop_signal.store(0);
  slot.terminal.store(terminal);
  if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) == 0) slot.wake_write_fd.store(wake_pipe_[1]);

  const auto take = [this](int signal, void (*handler)(int), bool keep_ignored) {
    Saved saved{.signal = signal};
    sigaction(signal, nullptr, &saved.action);
    if (keep_ignored && saved.action.sa_handler == SIG_IGN) return;
    saved_.push_back(saved);
    set_action(signal, handler);
  };
  for (const int signal : STOP_SIGNALS) take(signal, on_stop, true);
  take(SIGTSTP, on_suspend, true);
  take(SIGCONT, on_continue, false);
  for (const int signal : CRASH_SIGNALS) take(signal, on_ending, false);
  for (const int signal : ENDING_SIGNALS) take(signal, on_ending, true);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal, on_ending, true);
}

int SignalHandling::stop_signal() const { return installed_ ? slot.stop_signal.load() : 0; }

void SignalHandling::reraise_stop_signal() {
  const int signal = stop_signal();
  if (signal == 0) return;
  remove_temporary_files();
  restore_terminal();
  raise_by_default(signal);
}

int SignalHandling::remove_on_signal(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return -1;
  for (size_t index = 0; index < FILE_SLOTS; ++index) {
    uint8_t free = file_free;
    if (!temporary_files.state[index].compare_exchange_strong(free, file_filling)) continue;
    path.copy(temporary_files.paths[index], path.size());
    temporary_files.paths[index][path.size()] = '\0';
    temporary_files.state[index].store(file_set);
    return static_cast<int>(index);
  }
  return -1;
}

void SignalHandling::forget_file(int file) {
  if (file < 0 || static_cast<size_t>(file) >= FILE_SLOTS) return;
  // A slot that a handler is removing stays taken until the process ends.
  uint8_t set = file_set;
  temporary_files.state[static_cast<size_t>(file)].compare_exchange_strong(set, file_free);
}

void SignalHandling::uninstall() {
  if (!installed_) return;
  for (const Saved& saved : saved_) sigaction(saved.signal, &saved.action, nullptr);
  saved_.clear();
  slot.terminal.store(nullptr);
  slot.wake_write_fd.store(-1);
  slot.stop_signal.store(0);
  slot.owned.store(false);
  for (int& fd : wake_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  installed_ = false;
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
  slot.threads_holding.fetch_add(1);
}

SignalsHeld::~SignalsHeld() {
  slot.threads_holding.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace korvus::host
