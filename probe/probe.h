// Detects a sound card at its base port: the detection latch, the DSP and the
// FM chip's timers. Every wait is a bounded count of port reads.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/hardware.h"

namespace korvus {

// The card's base I/O port; every card port is formed from it.
inline constexpr Port sb_base_port = 0x220;
// The DSP write port that the engine writes samples and commands to.
inline constexpr Port DSP_WRITE_PORT = sb_base_port + 0x0C;
// Its status: bit 7 set while the DSP cannot take a byte.
inline constexpr uint8_t DSP_BUSY_BIT = 0x80;
// How many status reads a wait for a DSP byte takes before it gives up.
inline constexpr int DSP_WAIT_READS = 512;

// 0 when nothing answered; else bit 0 something at the base port, bit 1 the
// FM timers, bit 2 the DSP. Only 0, 1, 2, 3, 5 and 7 occur.
uint16_t probe_sound_card(Hardware& hardware);

// Waits (at most 512 reads) for bit 7 of port to clear, then writes value.
// False on a timeout, with nothing written. Inline, since every card tick
// sends its value through it; a template, so that a tick entry made for its
// hardware's type (engine/tick_entry.h) gets the accesses inlined too.
template <typename H>
[[gnu::always_inline]] inline bool dsp_write(H& hardware, Port port, uint8_t value) {
  for (int read = 0; read < DSP_WAIT_READS; ++read) {
    const uint8_t status = hardware.in(port);
    if ((status & DSP_BUSY_BIT) == 0) {
      hardware.out(port, value);
      return true;
    }
  }
  return false;
}

// Waits (at most 512 reads of base+0Eh) for a byte in the DSP's read buffer
// and takes it from base+0Ah; nothing on a timeout.
std::optional<uint8_t> dsp_read(Hardware& hardware);

// Pulses the DSP's reset line and looks for its AAh within 32 reads; every
// other byte it delivers meanwhile is taken and lost.
bool dsp_reset(Hardware& hardware);

// Writes an FM register: index, five status reads, data, five status reads.
void fm_write(Hardware& hardware, uint8_t reg, uint8_t value);

// Five reads of the FM status, as the chip's settling time after a write.
void fm_delay(Hardware& hardware);

// True at the first of at most 64 status reads whose top three bits match
// those of expected.
bool fm_wait_status(Hardware& hardware, uint8_t expected);

}  // namespace korvus
