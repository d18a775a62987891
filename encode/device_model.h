// What a soundfile sounds like on its target: the values the player's tick
// handlers send for every code, taken from the handlers themselves, and a
// model of the sound level each value makes on the device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvus::encode {

enum class Target : uint8_t { speaker, blaster };

// The device a file is made for, as it will be played.
struct Playback {
  Target target = Target::speaker;
  uint8_t volume = 9;    // the speaker's V option, 1 to 9
  uint8_t divisor = 54;  // header byte 0
};

// Ticks of the sample clock per code: the speaker holds each code for two.
unsigned ticks_per_code(Target target);

// The delta decoder's ceiling when the file plays on this target.
uint8_t peak_level_for(const Playback& playback);

// Tick value where a tick sends nothing (the speaker's code 0).
inline constexpr int NO_OUTPUT = -1;

// Decodes a whole file as the player's tick handler does, one entry per tick:
// the speaker's pulse width or the DAC value, NO_OUTPUT where the tick sends
// nothing. scramble_start is the mask counter's value before the first code.
std::vector<int> decode_file_ticks(std::span<const uint8_t> file, const Playback& playback,
                                   uint8_t scramble_start);

// The tick value of one code: type 0's 4-bit code, or type 1's 2-bit code.
int code_tick_value(uint8_t file_type, uint8_t code, const Playback& playback);

// The tick value that the delta decoder's level makes.
int delta_level_tick_value(uint8_t level, const Playback& playback);

// The sound level of a tick value in the device's own units: the DAC value
// on the card; on the speaker the timer clocks of the tick during which the
// speaker is driven high, since the pulse holds it low.
double sound_level(int tick_value, const Playback& playback);

// The sound level at which the device rests outside playback: the card's DAC
// idles at 80h, and the speaker is off, as if driven low all the time.
double resting_sound_level(const Playback& playback);

}  // namespace korvus::encode
