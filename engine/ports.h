// The PC's ports and the bytes that the engine writes to them.
#pragma once

#include <cstdint>

#include "platform/hardware.h"

namespace korvus::engine_ports {

inline constexpr Port PIC_COMMAND = 0x20;
inline constexpr Port PIC_MASK = 0x21;
inline constexpr Port TIMER_COUNTER_0 = 0x40;
inline constexpr Port TIMER_COUNTER_1 = 0x41;
inline constexpr Port TIMER_COUNTER_2 = 0x42;
inline constexpr Port TIMER_CONTROL = 0x43;
inline constexpr Port SPEAKER_CONTROL = 0x61;

// 8259 mask while playing: only IRQ0 (timer) and IRQ1 (keyboard) pass.
inline constexpr uint8_t ONLY_TIMER_AND_KEYBOARD = 0xFC;

// 8253/8254 control words, all binary counting.
inline constexpr uint8_t COUNTER_0_LOW_ONLY_SQUARE = 0x16;  // sample clock
inline constexpr uint8_t COUNTER_0_WORD_SQUARE = 0x36;      // BIOS clock again
inline constexpr uint8_t COUNTER_1_LOW_ONLY_SQUARE = 0x56;  // refresh, slowed
inline constexpr uint8_t COUNTER_1_WORD_RATE = 0x74;        // refresh, as the BIOS sets it
inline constexpr uint8_t COUNTER_2_WORD_ONE_SHOT = 0xB0;    // one pulse per count written
inline constexpr uint8_t COUNTER_2_WORD_SQUARE = 0xB6;      // the BIOS beep tone

// Counter 1 paces memory refresh: 255 clocks while playing leaves the bus
// to the handlers; 18 is the BIOS rate.
inline constexpr uint8_t REFRESH_COUNT_PLAYING = 0xFF;
inline constexpr uint8_t REFRESH_COUNT_BIOS = 0x12;
// Counter 2 back on 0533h, about 896 Hz, as the BIOS leaves it.
inline constexpr uint8_t BEEP_COUNT_LOW = 0x33;
inline constexpr uint8_t BEEP_COUNT_HIGH = 0x05;

// Port 61h: bits 0 (counter 2 gate) and 1 (speaker data) with bits 3 and 6.
inline constexpr uint8_t SPEAKER_PULSES_ON = 0x4B;
inline constexpr uint8_t SPEAKER_OFF = 0x48;

// DSP commands.
inline constexpr uint8_t DSP_DIRECT_OUTPUT = 0x10;
inline constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
inline constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;

}  // namespace korvus::engine_ports
