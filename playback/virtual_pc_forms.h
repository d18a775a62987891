// The tick entries and the pump made for the virtual PC, for every host that
// runs the system on one (korvus, the benchmarks, the web page).
#pragma once

#include "engine/tick_entry.h"
#include "pc/virtual_pc.h"
#include "stream/stream_pump.h"
#include "system/system.h"

namespace korvus::playback {

// A wait that knows member M's tick entry on the timer's vector: a tick
// delivered to it runs in the wait, inlined, on the board that waits, which
// is the run's hardware (see use_virtual_pc_forms).
template <TickMember M>
struct MemberTickWait {
  static void once(System&, pc::VirtualPc& pc) {
    pc.wait_for_interrupt_with<&tick_detail::tick_entry<M, pc::VirtualPc>>(
        [](void* context, pc::VirtualPc& hardware) {
          tick_detail::run_member_tick<M>(*static_cast<System*>(context), hardware);
        });
  }
};

// The pump made for the virtual PC and the installed member.
inline uint16_t virtual_pc_pump(System& system) {
  return with_tick_member(system.engine.tick_member, [&system]<TickMember M>() {
    return stream_pump_for<pc::VirtualPc, pc::VirtualPc, MemberTickWait<M>>(system);
  });
}

// Installs the tick entries and the pump made for the virtual PC, with its
// port accesses, waits, reads and ticks inlined. The system's hardware and
// DOS services must be a pc::VirtualPc.
inline void use_virtual_pc_forms(System& system) {
  system.tick_vector_for = &tick_handler_vector_for<pc::VirtualPc>;
  system.pump = &virtual_pc_pump;
}

}  // namespace korvus::playback
