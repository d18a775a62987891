// Wires one run together: the virtual PC, the runtime, the audio path, the
// terminal and the signals around the player.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/runtime.h"
#include "host/status_line.h"
#include "host/virtual_pc_forms.h"
#include "pc/key_source.h"

namespace korvus::host {

using ErrorReporter = std::function<void(const std::string&)>;

// What one run takes from the program around it.
struct RunHost {
  std::FILE* console = nullptr;       // the player's text
  pc::KeySource& keys;                // turns a stop into ESC
  StatusLine& status;                 // shown while playing live
  const ErrorReporter& report_error;  // the host's errors (output, audio device)
  std::function<bool()> stop_requested;
  const FileAlias* soundfile_alias = nullptr;  // a name of the player's for another path
  // A wait for the live device ends early while one is readable (the
  // terminal, a stop signal's pipe): see output::LiveSinkOptions.
  std::vector<int> wake_fds = {};
};

struct RunResult {
  int status = 0;        // the exit status of the player, or 1 after a host error
  bool stopped = false;  // a stop was asked for: a file output was not kept
  uint64_t samples_written = 0;
};

// Runs the player once on a fresh virtual PC, to options.output_path or
// live, with the port log of options.port_log_path, and puts the output in
// order. The files are kept only when the player played through without a
// stop and nothing failed (output, log, console). Safe to run on several
// threads at once, each with its own RunHost.
RunResult run_on_virtual_pc(const HostOptions& options, const RunHost& host);

// Time added to a render's play time for what comes before and after the
// samples (the probe, the prefill, the stop).
inline constexpr uint32_t OUTPUT_MARGIN_SECONDS = 2;

// The most samples at rate_hz that a run on a soundfile of file_length bytes
// with this header can render: its whole play time and the margin.
uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz);

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
