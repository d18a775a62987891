// The terminal's mode while playing live: standard input in non-canonical
// mode without echo, so that every key press reaches the player at once,
// with the signal keys (Ctrl-C, Ctrl-Z) left on.
#pragma once

#include <termios.h>

#include <atomic>

namespace korvus::host {

class TerminalMode {
 public:
  // Enters the mode when fd is a terminal; otherwise does nothing at all.
  explicit TerminalMode(int fd);
  // Puts the terminal back as it was found.
  ~TerminalMode();
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // Whether fd is a terminal whose settings were saved.
  bool active() const { return active_; }
  // Whether the mode is in effect (entered and not restored since).
  bool entered() const { return entered_.load(); }
  // Puts the saved settings back; may be called any number of times.
  void restore();
  // Enters the mode again after restore().
  void enter();

  // For signal handlers (async-signal-safe): put the saved settings back
  // without forgetting that the mode is wanted, and enter it again if it is.
  void restore_for_signal() const noexcept;
  void reenter_for_signal() const noexcept;

 private:
  int fd_ = -1;
  bool active_ = false;
  termios saved_{};
  termios playing_{};
  std::atomic<bool> entered_ = false;
};

}  // namespace korvus::host
