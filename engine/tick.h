// The tick handlers: one sample step per timer interrupt, as pure logic
// returning its effects, and the interrupt entries that carry them out.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/engine.h"
#include "stream/stream.h"

namespace korvus {

struct System;

struct TickEffects {
  std::optional<uint8_t> speaker_count;  // load counter 2 with this width
  std::optional<uint8_t> dac_value;      // send this level to the DAC
  bool stop = false;                     // the data has ended
  bool bios_tick = false;                // add 1 to the BIOS tick count
};

// The member that plays file_type on device, as player_install chooses it.
TickMember tick_member_for(uint16_t file_type, uint16_t output_device);

// The whole logic of one tick of the installed member; touches no hardware.
TickEffects run_tick(EngineState& engine, StreamState& stream, const uint8_t* buffer);

// The interrupt entry for a member, to be put on the timer vector.
InterruptVector tick_handler_vector(System& system, TickMember member);

}  // namespace korvus
