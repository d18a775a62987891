// Playback control: the engine record and the operations that turn the PC
// into a sample player for one file and back again.
#pragma once

#include <cstdint>
#include <optional>

#include "format/soundfile.h"
#include "platform/dos.h"

namespace korvus {

struct System;

enum OutputDevice : uint16_t {
  OUT_SPEAKER = 0,
  OUT_BLASTER = 1,
};

// The six tick behaviours; see tick.h.
enum class TickMember : uint8_t {
  speaker_4bit,
  speaker_2bit,
  speaker_delta,
  blaster_4bit,
  blaster_2bit,
  blaster_delta,
};

// The gate value at which the tick handler plays.
inline constexpr uint16_t PLAY_GATE_OPEN = 99;
// The volume that stands for no volume given.
inline constexpr uint16_t NO_VOLUME = 99;

struct EngineState {
  uint16_t divisor = 0;
  uint16_t tick_reload = 0;
  uint16_t tick_countdown = 0;
  uint8_t tick_phase = 0;
  uint8_t scramble_counter = SCRAMBLE_START_CONVERTED_SB;
  uint8_t delta_level = DELTA_START_LEVEL;
  uint16_t installed = 0;
  uint8_t saved_pic_mask = 0;
  InterruptVector saved_timer_vector;
  InterruptVector saved_key_vector;
  uint16_t playing = 0;
  uint16_t play_gate = 10;
  uint16_t volume = NO_VOLUME;
  uint8_t peak_level = 0;
  uint16_t output_device = OUT_SPEAKER;
  uint16_t file_type = 0;

  // Kept beside the records so that a stop never writes back a vector that
  // was never saved, and so that the front end sees a stop before the gate.
  bool timer_vector_saved = false;
  bool key_vector_saved = false;
  bool stopped = false;
  TickMember tick_member = TickMember::speaker_2bit;
  // The starting value of scramble_counter that the host chose for this
  // file's masked type; empty keeps the type's built-in value.
  std::optional<uint8_t> chosen_scramble_start;
};

// The engine reads playing, play_gate, volume and output_device, and the
// stream reads playing, by their low byte only.
constexpr uint8_t low_byte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }

// Checks the processor and hooks the tick handler for the file's type and
// the output device: 0 installed, 1 already installed, 2 processor too old.
uint16_t player_install(System& system);

// Programs the timer, controller, speaker and keyboard hook for the file
// whose header lies at play_pos. Runs with interrupts disabled.
void player_start(System& system);

// Puts the timer, controller, speaker and vectors back and clears playing.
// Safe to run more than once and from interrupt context.
void player_stop(System& system);

// The front end's way to stop the engine after an error.
void player_abort(System& system);

// The keyboard hook: ESC stops playback; every interrupt is passed on.
InterruptVector key_handler_vector(System& system);

}  // namespace korvus
