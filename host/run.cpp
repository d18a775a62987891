/*
 * Plays one file, or the files of a playlist in turn, with the terminal, the signal handlers and
 * the status line set up once around all the runs. run_settings turns the host options into
 * playback settings; run_korvus adds the wake descriptors and, in a playlist, each file's
 * arguments. A PlaybackHost carries the keys, status line and callbacks into run_playback, whose
 * result decides whether the loop goes on, back or out. Order matters at both ends: signals are
 * held while the terminal changes mode, and a stop signal is raised again only after the runs are
 * over and the terminal is restored.
 */
#include "host/run.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "files/replaced_file.h"
#include "files/shown_name.h"
#include "files/temporary_files.h"
#include "host/player_controls.h"
#include "host/playlist.h"
#include "host/signals.h"
#include "host/status_line.h"
#include "host/terminal.h"
#include "host/terminal_keys.h"

namespace korvus::host {

namespace {

// The name the status line shows: the argument's last part.
std::string shown_name(const std::string& argument) {
  // "music/a.kvs" is shown as "a.kvs"; an argument without a slash is shown whole.
  const size_t slash = argument.find_last_of('/');
  return files::shown_on(stderr,
                         slash == std::string::npos ? argument : argument.substr(slash + 1));
}

}  // namespace

playback::Level playback_level(const LevelOptions& level, bool to_file) {
  playback::Level settings;
  settings.gain_db = level.gain_db;
  // Set only when the options normalize for this kind of run; otherwise the field keeps its
  // default.
  if (level.normalizes(to_file)) settings.normalize_lufs = level.target_lufs;
  return settings;
}

playback::RunSettings run_settings(const HostOptions& options) {
  playback::RunSettings settings;
  settings.player_arguments = options.player_arguments;
  settings.card = options.card == CardOption::none ? pc::Card::none : pc::Card::sound_blaster;
  // Asked before output_path, so that a run to stdout becomes a stream even though a path may be
  // set too.
  if (renders_to_stdout(options)) {
    settings.audio = playback::StreamTarget{.fd = STDOUT_FILENO,
                                            .flac = options.stream_format == StreamOutput::flac,
                                            .rate_hz = options.rate_hz};
  } else if (options.output_path) {
    settings.audio = playback::FileTarget{
        .path = *options.output_path, .rate_hz = options.rate_hz, .threads = options.threads};
  } else {
    // A rate the user did not give is passed on as 0 rather than as the options' own value;
    // streams and files take rate_hz as it stands.
    settings.audio = playback::LiveTarget{.driver = options.audio_driver,
                                          .device = options.audio_device,
                                          .rate_hz = options.rate_given ? options.rate_hz : 0};
  }
  settings.port_log_path = options.port_log_path;
  settings.warn_of_foreign_files = true;
  settings.level = playback_level(options.level, options.output_path.has_value());
  settings.tell_level = options.verbose;
  settings.scramble_start = {.mode = options.scramble_start_mode,
                             .value = options.scramble_start,
                             .tell = options.verbose || options.port_log_path.has_value()};
  return settings;
}

int run_korvus(const HostOptions& options, std::FILE* console) {
  const bool live = !options.output_path;
  Playlist playlist;
  if (options.playlist) {
    playlist = split_playlist(options.player_arguments);
  } else {
    for (const std::string& warning : misread_file_warnings(options.player_arguments)) {
      std::fprintf(stderr, "korvus: %s\n", warning.c_str());
    }
  }
  // The terminal is read only while playing live; a file render reads no
  // keys, but signals stop it all the same. No signal may come between
  // entering the mode and the handlers that restore it.
  std::optional<SignalsHeld> held(std::in_place);
  TerminalMode terminal(live ? STDIN_FILENO : -1);
  // Declared after the terminal and so destroyed before it: the handlers are put back while the
  // TerminalMode they point to still exists.
  SignalHandling signals;
  signals.install(&terminal);
  held.reset();
  const auto stop_requested = [&signals] { return signals.stop_signal() != 0; };
  TerminalKeys terminal_keys(terminal.active() ? STDIN_FILENO : -1, stop_requested);
  StatusLine status(stderr, live && status_line_wanted(stderr, options.quiet));
  playback::RunSettings settings = run_settings(options);
  if (auto* live_target = std::get_if<playback::LiveTarget>(&settings.audio)) {
    // These let a wait in live playback end on a key or a stop signal. The signal descriptor is -1
    // until install() has made the pipe, so this must come after it.
    live_target->wake_fds = terminal_keys.wake_fds();
    live_target->wake_fds.push_back(signals.wake_fd());
    live_target->leave_open = !options.playlist;
  }
  const auto report_error = [](const std::string& error) {
    std::fprintf(stderr, "korvus: %s\n", files::shown_on(stderr, error).c_str());
  };
  // What runs that were killed left where this one writes.
  for (const std::optional<std::string>& path : {options.output_path, options.port_log_path}) {
    if (!path) continue;
    // Done before the loop, so before any run of this process can have a temporary file of its own
    // there.
    const std::string note = files::remove_stale_temporaries_beside(files::resolve_links(*path));
    if (!note.empty()) report_error(note);
  }
  SignalTemporaryFiles temporary_files;

  // One run of the player per file; without --playlist, the one file.
  const size_t count = options.playlist ? playlist.files.size() : 1;
  int status_code = 0;
  size_t index = 0;
  while (index < count) {
    if (options.playlist) settings.player_arguments = player_arguments_for(playlist, index);
    // The conditional makes a new string, and the reference keeps it alive for this turn of the
    // loop; it does not point into settings.
    const std::string& argument =
        settings.player_arguments.empty() ? std::string() : settings.player_arguments.front();
    // Places count from 1; index 0 tells status_text to leave out the "[2/5]" counter.
    status.set_place(
        {.index = options.playlist ? index + 1 : 0, .count = count, .name = shown_name(argument)});
    // Made anew for each file, so keys still queued in the last file's controls are dropped with
    // them.
    PlayerControls controls(terminal_keys, status, index > 0);
    const playback::PlaybackHost host{
        .console = console,
        .keys = &controls,
        .status = &status,
        .stop_requested = stop_requested,
        .report_error = report_error,
        .temporary_files = &temporary_files,
        .events = &controls,
    };
    const playback::RunResult result = playback::run_playback(settings, host);
    // A failure is remembered in the exit status but does not end the loop, so a later file that
    // plays well does not turn 1 back into 0.
    if (result.status != 0) {
      status_code = 1;
      if (options.playlist && index + 1 < count) {
        std::fprintf(stderr, "korvus: '%s' did not play; going on with the next file\n",
                     files::shown_on(stderr, argument).c_str());
      }
    }
    if (stop_requested() || result.end == playback::RunEnd::stopped) break;
    // From index 2, previous leads to 1 and any other end to 3. The check on index keeps the
    // unsigned value from wrapping below 0.
    if (result.end == playback::RunEnd::previous && index > 0) {
      --index;
    } else {
      ++index;
    }
  }
  terminal.restore();
  // Does not return if a stop signal came, so the status code below counts only for runs that no
  // such signal ended.
  signals.reraise_stop_signal();
  return status_code;
}

}  // namespace korvus::host
