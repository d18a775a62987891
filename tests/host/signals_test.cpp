#include "host/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "host/terminal_keys.h"
#include "pty.h"

namespace korvus::host {
namespace {

using testing::Pty;
using testing::same_settings;

// Exit codes by which a child tells what went wrong before its end.
constexpr int CHILD_MODE_NOT_ENTERED = 10;
constexpr int CHILD_NOT_RECORDED = 14;
constexpr int CHILD_NO_ESCAPE = 11;
constexpr int CHILD_SURVIVED = 12;
constexpr int CHILD_MODE_NOT_BACK = 13;

bool in_mode(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

// Runs body in a child that holds the terminal mode on fd with the handlers
// installed; returns the pid. The child never returns into the test.
pid_t spawn(int fd, const std::function<int(SignalHandling&)>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Its own process group, which the system may stop (an orphaned one it
  // may not).
  setpgid(0, 0);
  TerminalMode mode(fd);
  SignalHandling signals;
  signals.install(&mode);
  if (!in_mode(fd)) _exit(CHILD_MODE_NOT_ENTERED);
  _exit(body(signals));
}

int wait_for(pid_t pid, int options = 0) {
  int status = 0;
  waitpid(pid, &status, options);
  return status;
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, StopsAsEscapeThenEndsTheProcessBySameSignal) {
  const int signal = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok);
  const termios found = pty.settings();
  const pid_t pid = spawn(pty.slave, [signal](SignalHandling& signals) {
    raise(signal);
    if (signals.stop_signal() != signal) return CHILD_NOT_RECORDED;
    TerminalKeys keys(-1, [&signals] { return signals.stop_signal() != 0; });
    if (keys.poll_key() != pc::KEY_ESC) return CHILD_NO_ESCAPE;
    signals.reraise_stop_signal();
    return CHILD_SURVIVED;
  });
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_TRUE(same_settings(pty.settings(), found));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

class CrashSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(CrashSignalTest, RestoresTheTerminalAndDiesBySameSignal) {
  const int signal = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok);
  const termios found = pty.settings();
  const pid_t pid = spawn(pty.slave, [signal](SignalHandling&) {
    raise(signal);
    return CHILD_SURVIVED;
  });
  const int status = wait_for(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_TRUE(same_settings(pty.settings(), found));
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignalTest,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT));

// SIGSTOP cannot be caught: the terminal stays in the mode, and a shell
// may put its own settings back while the job is stopped.
class SuspendTest : public ::testing::TestWithParam<int> {};

TEST_P(SuspendTest, GivesTheTerminalBackWhileStoppedAndTakesItOnContinue) {
  const int signal = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok);
  const termios found = pty.settings();
  const int fd = pty.slave;
  const pid_t pid = spawn(fd, [fd, signal](SignalHandling&) {
    raise(signal);
    return in_mode(fd) ? 0 : CHILD_MODE_NOT_BACK;
  });
  const int stopped = wait_for(pid, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(stopped)) << "status " << stopped;
  EXPECT_EQ(WSTOPSIG(stopped), signal);
  if (signal == SIGTSTP) {
    EXPECT_TRUE(same_settings(pty.settings(), found));
  }
  tcsetattr(fd, TCSANOW, &found);
  kill(pid, SIGCONT);
  const int ended = wait_for(pid);
  ASSERT_TRUE(WIFEXITED(ended));
  EXPECT_EQ(WEXITSTATUS(ended), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SuspendTest, ::testing::Values(SIGTSTP, SIGSTOP));

// Signals handled in this process: none of them may end the test program.
TEST(SignalHandlingTest, RecordsTheFirstStopSignalAndPutsHandlersBack) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    SignalHandling signals;
    EXPECT_EQ(signals.stop_signal(), 0);
    signals.install(nullptr);
    EXPECT_EQ(signals.stop_signal(), 0);
    signals.reraise_stop_signal();  // nothing came: returns
    // A wait on the wake descriptor ends once a stop signal has come.
    pollfd wake{.fd = signals.wake_fd(), .events = POLLIN, .revents = 0};
    ASSERT_GE(wake.fd, 0);
    EXPECT_EQ(poll(&wake, 1, 0), 0);
    raise(SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(signals.stop_signal(), SIGTERM);
    EXPECT_EQ(poll(&wake, 1, 0), 1);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(SignalHandlingTest, IgnoredStopSignalStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  sigaction(SIGHUP, &ignore, &before);
  {
    SignalHandling signals;
    signals.install(nullptr);
    raise(SIGHUP);
    EXPECT_EQ(signals.stop_signal(), 0);
  }
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace korvus::host
