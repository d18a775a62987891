// A child process for the live tests and figures: a sound server, one of
// its clients or korvus, started with extra environment, optionally on a
// pseudo-terminal, and never left running after its owner is gone.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvus::testing {

using SteadyTime = std::chrono::steady_clock::time_point;

// A child process; killed (SIGKILL) and reaped on destruction if still
// running, and killed by the kernel if the thread that started it ends
// first (a crashed or timed-out test leaves no server behind).
class Child {
 public:
  Child() = default;
  // Runs argv with the extra environment ("NAME=value"). stdin_fd,
  // stdout_fd: -1 for /dev/null. With on_pty, the child gets a new
  // pseudo-terminal as its terminal, and pty_master() is its other end.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        int stdout_fd = -1, bool on_pty = false, const std::string& stderr_path = {});
  // When the child was started.
  SteadyTime started() const { return started_; }
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;

  pid_t pid() const { return pid_; }
  int pty_master() const { return master_; }
  // The pseudo-terminal's settings as they were before the child existed,
  // to compare with what it leaves behind.
  const termios& pty_mode_before() const { return mode_before_; }
  // Waits up to `limit` for the exit, reading and dropping what the child
  // writes to its terminal; the wait status, or -1 if it is still running.
  int wait(std::chrono::milliseconds limit);
  void signal(int number) const;
  // Asks the child to end (SIGTERM), then kills it if it has not within
  // `limit`, and reaps it.
  void terminate(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  termios mode_before_{};
  int status_ = -1;
  SteadyTime started_{};
};

// Whether a wait status is a normal exit with `code`.
bool exited_with(int status, int code);

}  // namespace korvus::testing
