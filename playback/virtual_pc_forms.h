// The tick entries and the pump made for the virtual PC, for every host that
// runs the system on one (korvus, the benchmarks, the web page).
#pragma once

#include "engine/tick_entry.h"
#include "pc/virtual_pc.h"
#include "stream/stream_pump.h"
#include "system/system.h"

namespace korvus::playback {

// Installs the tick entries and the pump made for the virtual PC, with its
// port accesses, waits and reads inlined. The system's hardware and DOS
// services must be a pc::VirtualPc.
inline void use_virtual_pc_forms(System& system) {
  system.tick_vector_for = &tick_handler_vector_for<pc::VirtualPc>;
  system.pump = &stream_pump_for<pc::VirtualPc, pc::VirtualPc>;
}

}  // namespace korvus::playback
