// korvus's run: the terminal, the signals and the status line around one
// playback.
#pragma once

#include <cstdio>

#include "host/options.h"
#include "playback/playback.h"

namespace korvus::host {

// The run's level as the options say, for a run to a file or live.
playback::Level playback_level(const LevelOptions& level, bool to_file);

// What the host options say of the run itself.
playback::RunSettings run_settings(const HostOptions& options);

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
