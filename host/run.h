// Wires one run together: the virtual PC, the runtime, the audio path, the
// terminal and the signals around the player.
#pragma once

#include <cstdio>

#include "host/options.h"
#include "host/virtual_pc_forms.h"

namespace korvus::host {

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
