// Wires one run together: the virtual PC, the runtime, the audio path, the
// terminal and the signals around the player.
#pragma once

#include <cstdint>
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

// Time added to a render's play time for what comes before and after the
// samples (the probe, the prefill, the stop).
inline constexpr uint32_t OUTPUT_MARGIN_SECONDS = 2;

// The most samples at rate_hz that a run on a soundfile of file_length bytes
// with this header can render: its whole play time and the margin.
uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz);

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that no
// file the run opens takes the place of the console.
void open_standard_descriptors();

// Plays as the options say and returns the exit status. A run stopped by a
// signal ends the process by that signal once everything is put in order.
int run_korvus(const HostOptions& options, std::FILE* console = stdout);

}  // namespace korvus::host
