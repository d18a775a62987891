// Wires one run together: the virtual PC, the runtime, the audio path, the
// terminal and the signals around the player.
#pragma once

#include <cstdio>

#include "host/options.h"

namespace korvus {
struct System;
}

namespace korvus::host {

// Installs the tick entries and the pump made for the virtual PC, with its
// port accesses, waits and reads inlined. The system's hardware and DOS
// services must be a pc::VirtualPc.
void use_virtual_pc_forms(System& system);

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
