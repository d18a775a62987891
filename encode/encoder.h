// Turning a mono signal into a soundfile: header, codes and their packing.
// Pure logic, no input or output.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/device_model.h"

namespace korvus::encode {

struct EncodeSettings {
  uint8_t file_type = 2;  // SoundfileType
  Playback playback;
  uint8_t scramble_start = 0;  // mask counter before the first code
};

// The rate at which the target's sample clock ticks for this divisor: the
// code rate on the card, twice it on the speaker (from divisor / 2).
double tick_rate_hz(const Playback& playback);

// The code rate that the target plays: the tick rate over the ticks per code.
double code_rate_hz(const Playback& playback);

// The rate of the signal that encode_soundfile takes: one sample for each
// output of the decoder, so the code rate, and twice it for the delta types
// on the speaker, which apply each code on both of its ticks.
double signal_rate_hz(const EncodeSettings& settings);

// The sound levels the target can make, lowest and highest, for the type.
struct SoundRange {
  double lowest = 0;
  double highest = 0;
};
SoundRange sound_range(uint8_t file_type, const Playback& playback);

// The length of the ramps that lead from the device's resting level into
// the sound and back out of it, so that playback starts and ends without a
// thump: the card rests far above the middle of its values, the speaker far
// below.
inline constexpr double RAMP_SECONDS = 0.2;

// signal with a raised-cosine ramp of RAMP_SECONDS before it, from the
// device's resting level (or the nearest the type reaches) to 0, and one
// after it, from its last sample back to rest.
std::vector<float> with_ramps(std::span<const float> signal, const EncodeSettings& settings);

// The whole soundfile for signal (with_ramps added): samples at
// signal_rate_hz, -1 to 1 for the target's whole range (values beyond are
// clipped). The header holds the divisor in byte 0 and the type in byte 6,
// zeros elsewhere.
std::vector<uint8_t> encode_soundfile(std::span<const float> signal,
                                      const EncodeSettings& settings);

// The codes for signal (at signal_rate_hz), before masking.
std::vector<uint8_t> choose_codes(std::span<const float> signal, const EncodeSettings& settings);

// Header and payload for codes: 4-bit codes masked from scramble_start,
// packed high nibble first; 2-bit codes from the top pair down. A last byte
// that codes do not fill is completed with codes that hold the sound.
std::vector<uint8_t> pack_soundfile(std::span<const uint8_t> codes, const EncodeSettings& settings);

}  // namespace korvus::encode
