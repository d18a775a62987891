#include "host/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace korvus::host {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "read in signal handlers");

// tcsetattr is async-signal-safe, so this serves the signal paths too.
void apply(int fd, const termios& settings) noexcept {
  const int saved_errno = errno;
  while (tcsetattr(fd, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

// A background process that sets its terminal is stopped by SIGTTOU, so
// a process resumed in the background leaves the terminal alone. A
// terminal that is not the controlling one has no foreground to check.
bool may_set(int fd) noexcept {
  const int saved_errno = errno;
  const pid_t foreground = tcgetpgrp(fd);
  errno = saved_errno;
  return foreground < 0 || foreground == getpgrp();
}

}  // namespace

TerminalMode::TerminalMode(int fd) {
  if (fd < 0 || isatty(fd) == 0 || tcgetattr(fd, &saved_) != 0) return;
  fd_ = fd;
  active_ = true;
  playing_ = saved_;
  // Keys arrive byte by byte and unechoed; ISIG stays as it was so that
  // Ctrl-C and Ctrl-Z keep raising their signals.
  playing_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  // A read returns at once with whatever is there.
  playing_.c_cc[VMIN] = 0;
  playing_.c_cc[VTIME] = 0;
  enter();
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() {
  if (!active_) return;
  entered_.store(false);
  apply(fd_, saved_);
}

void TerminalMode::enter() {
  if (!active_) return;
  entered_.store(true);
  apply(fd_, playing_);
}

void TerminalMode::restore_for_signal() const noexcept {
  if (active_) apply(fd_, saved_);
}

void TerminalMode::reenter_for_signal() const noexcept {
  if (entered_.load() && may_set(fd_)) apply(fd_, playing_);
}

}  // namespace korvus::host
