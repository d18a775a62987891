// Detects a sound card at its base port: the detection latch, the DSP and the
// FM chip's timers. Every wait is a bounded count of port reads.
#pragma once

#include <cstdint>

#include "platform/hardware.h"

namespace korvus {

// The card's base I/O port; every card port is formed from it.
inline constexpr Port sb_base_port = 0x220;
// The DSP write port that the engine writes samples and commands to.
inline constexpr Port DSP_WRITE_PORT = sb_base_port + 0x0C;

// 0 when nothing answered; else bit 0 something at the base port, bit 1 the
// FM timers, bit 2 the DSP. Only 0, 1, 2, 3, 5 and 7 occur.
uint16_t probe_sound_card(Hardware& hardware);

// Waits (at most 512 reads) for bit 7 of port to clear, then writes value.
// False on a timeout, with nothing written.
bool dsp_write(Hardware& hardware, Port port, uint8_t value);

}  // namespace korvus
