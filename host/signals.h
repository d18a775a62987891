// The signals around a run. SIGINT, SIGTERM, SIGHUP and SIGPIPE stop the
// playback as ESC would; once everything is put in order the process ends by
// the same signal, so that a shell loop over many files stops too. Every
// other signal that ends a process (a crash, SIGQUIT, SIGUSR1, SIGALRM, ...)
// removes the run's temporary files, restores the terminal and ends the
// process by that signal at once. Ctrl-Z gives the terminal back while
// suspended. SIGKILL cannot be caught: it leaves a temporary file behind.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/terminal.h"
#include "playback/temporary_files.h"

namespace korvus::host {

// The handlers reach the terminal through one process-wide slot, because
// signals are process-wide: only one SignalHandling may be installed at a
// time, and the TerminalMode given to install() must outlive it.
class SignalHandling {
 public:
  SignalHandling() = default;
  // Puts the handlers back as they were before install().
  ~SignalHandling();
  SignalHandling(const SignalHandling&) = delete;
  SignalHandling& operator=(const SignalHandling&) = delete;

  // Installs the handlers; terminal may be null when there is none to keep.
  // A stop signal that is ignored (as under nohup) stays ignored.
  void install(const TerminalMode* terminal);
  // The stop signal that came since install(), or 0.
  int stop_signal() const;
  // Readable once a stop signal has come, for a wait that must end on one
  // (poll it with the other descriptors); -1 before install().
  int wake_fd() const { return wake_pipe_[0]; }
  // When a stop signal came: restores the terminal and ends the process by
  // that signal's default action. Returns only when none came.
  void reraise_stop_signal();

  // Room for the temporary files of every run at once: korvus's output and
  // port log, and one output for each of korvus-convert's workers.
  static constexpr size_t FILE_SLOTS = 2 + 1024;
  // Registers a temporary file that a signal ending the process removes,
  // from any thread; returns its slot for forget_file(), or -1 when the path
  // is empty or PATH_MAX bytes or longer, or every slot is taken.
  static int remove_on_signal(const std::string& path);
  // The file has been renamed or removed: no signal touches it any more, and
  // the slot is free again; -1 is ignored.
  static void forget_file(int slot);

 private:
  void uninstall();

  struct Saved {
    int signal = 0;
    struct sigaction action {};
  };

  bool installed_ = false;
  std::vector<Saved> saved_;
  int wake_pipe_[2] = {-1, -1};
};

// Holds back every signal in this thread for its lifetime, and makes a
// handler that ends the process on another thread wait for its end (up to
// a second), so that a file created and registered with remove_on_signal()
// in between is never left behind by a signal that came after one and
// before the other.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

// The runs' temporary files kept with SignalHandling, so that a signal that
// ends the process removes them.
class SignalTemporaryFiles final : public playback::TemporaryFiles {
 public:
  int make_and_keep(const std::function<std::string()>& make) override {
    const SignalsHeld held;  // until the temporary file is registered
    return SignalHandling::remove_on_signal(make());
  }
  void forget(int slot) override { SignalHandling::forget_file(slot); }
};

}  // namespace korvus::host
