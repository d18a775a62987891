// Signals that end a run of the real binary: each removes the temporary
// output, restores the terminal, and ends the process by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "format/soundfile.h"
#include "tests/host/scratch_run.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using korvus::testing::eventually;
using korvus::testing::ReapedAtEnd;
using korvus::testing::TerminalChild;

std::string signal_name(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? name : "RT" + std::to_string(signal);
}

class SignalsRun : public korvus::testing::ScratchRun {
 protected:
  void SetUp() override {
    ScratchRun::SetUp();
    // Sparse: hours of play time, a render of many seconds.
    write_file("LONG.kvs", korvus::testing::soundfile(80, korvus::SF_CONVERTED_SB, {}));
    fs::resize_file(scratch_ / "LONG.kvs", 110'000'000);
  }
  // Starts korvus with the arguments, stdin and stdout on /dev/null or on
  // stdout_fd; no core files.
  pid_t start(const char* output, int stdout_fd = -1, bool ignore_sigpipe = false) const {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (ignore_sigpipe) ::signal(SIGPIPE, SIG_IGN);  // kept across exec
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::chdir(scratch_.c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(stdout_fd >= 0 ? stdout_fd : null, 1);
    ::dup2(null, 2);
    ::execl(KORVUS_BINARY, "korvus", output, "LONG", static_cast<char*>(nullptr));
    ::_exit(127);
  }
};

class EndingSignalTest : public SignalsRun, public ::testing::WithParamInterface<int> {};

// The target exists already: the render that a signal ends leaves it as it
// was.
TEST_P(EndingSignalTest, RemovesTheTemporaryOutputAndEndsBySignal) {
  const int signal = GetParam();
  std::ofstream(scratch_ / "long.flac") << "precious";
  const pid_t child = start("--output=long.flac");
  const ReapedAtEnd reaped(child);
  ASSERT_TRUE(eventually([this] { return temporary_exists(); }));
  ::kill(child, signal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_FALSE(temporary_exists());
  EXPECT_EQ(read_text("long.flac"), "precious");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ,
                                           SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                           SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGTRAP, SIGSYS,
                                           SIGRTMIN + 2),
                         [](const auto& info) { return signal_name(info.param); });

// A console whose reader has gone ends the run as a Unix tool ends: by
// SIGPIPE, with nothing left behind.
TEST_F(SignalsRun, AClosedConsolePipeEndsTheRunBySigpipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const pid_t child = start("--output=long.flac", ends[1]);
  const ReapedAtEnd reaped(child);
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_FALSE(temporary_exists());
  EXPECT_FALSE(fs::exists(scratch_ / "long.flac"));
}

// With SIGPIPE ignored, the failed write stops the run as an error.
TEST_F(SignalsRun, AClosedConsolePipeWithSigpipeIgnoredStopsTheRunWithStatusOne) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const pid_t child = start("--output=long.flac", ends[1], true);
  const ReapedAtEnd reaped(child);
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(temporary_exists());
  EXPECT_FALSE(fs::exists(scratch_ / "long.flac"));
}

class LiveEndingSignalTest : public SignalsRun, public ::testing::WithParamInterface<int> {};

TEST_P(LiveEndingSignalTest, GivesTheTerminalBack) {
  const TerminalChild run = start_on_terminal({"--quiet", "LONG"});
  ASSERT_GE(run.pid, 0);
  const ReapedAtEnd reaped(run.pid);
  const pid_t child = run.pid;
  const int master = run.master;
  const termios& before = run.before;
  ASSERT_TRUE(eventually([master] { return korvus::testing::in_playing_mode(master); }));
  ::kill(child, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), GetParam());
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveEndingSignalTest,
                         ::testing::Values(SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGTERM),
                         [](const auto& info) { return signal_name(info.param); });

}  // namespace
