// A pseudo-terminal for tests that need a real terminal, and termios
// comparison.
#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvus::host::testing {

struct Pty {
  Pty() { ok = openpty(&master, &slave, nullptr, nullptr, nullptr) == 0; }
  ~Pty() {
    if (!ok) return;
    close(master);
    close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  bool ok = false;
  int master = -1;
  int slave = -1;
};

inline bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What a program run in `directory` shows on a terminal: its standard error,
// and with stdout_too its standard output, on a new pty, read to its end.
struct ShownOnTerminal {
  std::string shown;
  int status = -1;  // waitpid's; -1 when it could not be started
};

inline ShownOnTerminal run_on_terminal(const std::string& directory, const char* binary,
                                       const std::vector<std::string>& arguments,
                                       bool stdout_too = false) {
  ShownOnTerminal result;
  Pty terminal;
  if (!terminal.ok) return result;
  const pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    if (chdir(directory.c_str()) != 0 || dup2(terminal.slave, STDERR_FILENO) < 0 ||
        (stdout_too && dup2(terminal.slave, STDOUT_FILENO) < 0)) {
      _exit(127);
    }
    std::vector<const char*> argv = {binary};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execv(binary, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(terminal.slave);
  terminal.slave = -1;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal.master, buffer, sizeof buffer)) > 0;) {
    result.shown.append(buffer, size_t(got));
  }
  if (waitpid(child, &result.status, 0) != child) result.status = -1;
  return result;
}

}  // namespace korvus::host::testing
