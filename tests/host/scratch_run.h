// Runs the real korvus binary as a user would, in a scratch directory of
// its own, with stdout and stderr captured and no standard input.
#pragma once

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_scratch.h"

namespace korvus::testing {

// Waits for a condition that a correct run reaches quickly; false when it
// has not after a generous bound (the run is then broken, not slow).
template <typename Condition>
bool eventually(Condition condition) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A forked child that the test has not reaped by the end of the scope (an
// assertion ended the test early) is killed and reaped, so that no run is
// left behind, writing into a removed directory.
class ReapedAtEnd {
 public:
  explicit ReapedAtEnd(pid_t child) : child_(child) {}
  ~ReapedAtEnd() {
    if (child_ > 0 && ::waitpid(child_, nullptr, WNOHANG) == 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  ReapedAtEnd(const ReapedAtEnd&) = delete;
  ReapedAtEnd& operator=(const ReapedAtEnd&) = delete;

 private:
  pid_t child_;
};

// korvus started on a pseudo-terminal of its own (see ScratchRun::start_on_terminal).
struct TerminalChild {
  pid_t pid = -1;
  int master = -1;   // the terminal's other end, the test's
  termios before{};  // its settings from before the child existed
};

// Whether the terminal is in korvus's playing mode (no line editing), after
// taking what korvus wrote to it, so that korvus never waits on a full terminal.
inline bool in_playing_mode(int master) {
  char buffer[4096];
  pollfd readable{master, POLLIN, 0};
  if (::poll(&readable, 1, 0) > 0 && ::read(master, buffer, sizeof buffer) < 0) return false;
  termios now{};
  return ::tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) == 0;
}

class ScratchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_for_current_test("korvus-test");
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    scratch_ = dir_.path();
  }

  // Runs korvus with the arguments (a shell fragment) after the environment
  // settings; returns its exit status, or -1 when it did not exit.
  int run(const std::string& arguments, const std::string& environment = "") {
    const std::string command = "cd '" + scratch_.string() + "' && " + environment + " '" +
                                KORVUS_BINARY + "' " + arguments + " >out.txt 2>err.txt </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string read_text(const std::string& name) const {
    std::ifstream file(scratch_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(scratch_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::string out() const { return read_text("out.txt"); }
  std::string err() const { return read_text("err.txt"); }
  // Whether korvus's temporary output (".korvus-...") is in the scratch directory.
  bool temporary_exists() const {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_)) {
      if (entry.path().filename().string().starts_with(".korvus-")) return true;
    }
    return false;
  }
  // Starts korvus with the arguments in the scratch directory, on a new
  // pseudo-terminal as its terminal, with SDL's dummy driver and no core
  // files. The terminal's settings are read before the child exists: read
  // after the fork, they may already be korvus's playing mode.
  TerminalChild start_on_terminal(const std::vector<std::string>& arguments) const {
    TerminalChild started;
    int slave = -1;
    if (::openpty(&started.master, &slave, nullptr, nullptr, nullptr) != 0) return started;
    ::tcgetattr(started.master, &started.before);
    std::vector<std::string> argv = {"korvus"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    started.pid = ::fork();
    if (started.pid == 0) {
      ::close(started.master);
      if (::login_tty(slave) != 0 || ::chdir(scratch_.c_str()) != 0) ::_exit(126);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::setenv("SDL_AUDIODRIVER", "dummy", 1);
      ::execv(KORVUS_BINARY, pointers.data());
      ::_exit(127);
    }
    ::close(slave);
    return started;
  }

  // Removed with the fixture, also after a failed test.
  ScratchDir dir_;
  std::filesystem::path scratch_;
};

}  // namespace korvus::testing
