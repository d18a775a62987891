// A pseudo-terminal for tests that need a real terminal, and termios
// comparison.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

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

}  // namespace korvus::host::testing
