// korvus's run: the terminal, the signals and the status line around one
// playback.
#pragma once

#include <cstdio>

#include "host/options.h"
#include "playback/playback.h"

namespace korvus::host {

// What the host options say of the run itself.
playback::RunSettings run_settings(const HostOptions& options);

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
