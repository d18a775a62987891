/*
 * Runs TerminalMode on a pseudo-terminal and compares the settings after each step. They are read
 * before the object exists, and that copy is the reference both for the mode expected and for what
 * must come back. Restoring is tried by call, by destructor and through the signal pair, which
 * keeps entered() true in between.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/terminal.h"
#include "pty.h"

namespace korvus::host {
namespace {

using testing::Pty;
using testing::same_settings;

// What the mode must be: the settings found, with only these changed.
termios expected_mode(termios found) {
  found.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  // With both at zero a read returns at once with whatever has been typed, even nothing.
  found.c_cc[VMIN] = 0;
  found.c_cc[VTIME] = 0;
  return found;
}

// Settings off the usual defaults, so that restoring them proves exact.
void unusual_settings(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_lflag |= ECHONL | ISIG;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  t.c_cc[VMIN] = 3;
  t.c_cc[VTIME] = 7;
  t.c_cc[VINTR] = 0x07;
  tcsetattr(fd, TCSANOW, &t);
}

TEST(TerminalModeTest, EntersTheModeAndRestoresExactly) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  unusual_settings(pty.slave);
  const termios found = pty.settings();
  {
    TerminalMode mode(pty.slave);
    EXPECT_TRUE(mode.active());
    EXPECT_TRUE(mode.entered());
    EXPECT_TRUE(same_settings(pty.settings(), expected_mode(found)));
    // ISIG stays on, so the interrupt and suspend keys still raise signals.
    EXPECT_NE(pty.settings().c_lflag & ISIG, 0U);

    mode.restore();
    EXPECT_FALSE(mode.entered());
    EXPECT_TRUE(same_settings(pty.settings(), found));
    mode.restore();
    EXPECT_TRUE(same_settings(pty.settings(), found));

    mode.enter();
    EXPECT_TRUE(same_settings(pty.settings(), expected_mode(found)));
  }
  EXPECT_TRUE(same_settings(pty.settings(), found));
}

TEST(TerminalModeTest, SignalPathsRestoreAndReenterOnlyAWantedMode) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  const termios found = pty.settings();
  TerminalMode mode(pty.slave);
  mode.restore_for_signal();
  EXPECT_TRUE(same_settings(pty.settings(), found));
  EXPECT_TRUE(mode.entered());  // still wanted, as while suspended
  mode.reenter_for_signal();
  EXPECT_TRUE(same_settings(pty.settings(), expected_mode(found)));

  mode.restore();
  // restore() withdrew the wish for the mode, so the signal path must leave the settings alone.
  mode.reenter_for_signal();
  EXPECT_TRUE(same_settings(pty.settings(), found));
}

TEST(TerminalModeTest, NotATerminalIsLeftAlone) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe(fds), 0);
  // An open descriptor that is no terminal, then one that is not open.
  for (const int fd : {fds[0], -1}) {
    TerminalMode mode(fd);
    EXPECT_FALSE(mode.active());
    EXPECT_FALSE(mode.entered());
    mode.enter();
    EXPECT_FALSE(mode.entered());
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace korvus::host
