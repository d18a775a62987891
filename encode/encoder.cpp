#include "encode/encoder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "encode/quantize.h"
#include "format/soundfile.h"
#include "platform/hardware.h"

namespace korvus::encode {

namespace {

// A delta code that leaves the level where it is: it lowers by 0.
constexpr uint8_t DELTA_HOLD_CODE = 7;

unsigned code_count_of(uint8_t file_type) { return is_four_bit_type(file_type) ? 16 : 4; }

std::vector<double> code_levels(uint8_t file_type, const Playback& playback) {
  std::vector<double> levels(code_count_of(file_type));
  for (size_t code = 0; code < levels.size(); ++code) {
    levels[code] =
        sound_level(code_tick_value(file_type, static_cast<uint8_t>(code), playback), playback);
  }
  return levels;
}

DeltaDevice delta_device(const Playback& playback) {
  DeltaDevice device;
  device.peak_level = peak_level_for(playback);
  device.applications_per_code = ticks_per_code(playback.target);
  const size_t highest = std::max<size_t>(device.peak_level, DELTA_START_LEVEL);
  device.level_sound.assign(highest + 1, 0.0);
  for (size_t level = 1; level <= highest; ++level) {
    device.level_sound[level] =
        sound_level(delta_level_tick_value(static_cast<uint8_t>(level), playback), playback);
  }
  return device;
}

// The signal in the device's sound units, spread over the type's range.
std::vector<float> to_sound_units(std::span<const float> signal, const SoundRange& range) {
  const double middle = (range.lowest + range.highest) / 2;
  const double half = (range.highest - range.lowest) / 2;
  std::vector<float> sound(signal.size());
  for (size_t n = 0; n < signal.size(); ++n) {
    sound[n] =
        static_cast<float>(middle + half * std::clamp(static_cast<double>(signal[n]), -1.0, 1.0));
  }
  return sound;
}

}  // namespace

double tick_rate_hz(const Playback& playback) {
  const unsigned clock_divisor =
      playback.target == Target::blaster ? playback.divisor : playback.divisor / 2u;
  return static_cast<double>(TIMER_CLOCK_HZ) / clock_divisor;
}

double code_rate_hz(const Playback& playback) {
  return tick_rate_hz(playback) / ticks_per_code(playback.target);
}

double signal_rate_hz(const EncodeSettings& settings) {
  return is_delta_type(settings.file_type) ? tick_rate_hz(settings.playback)
                                           : code_rate_hz(settings.playback);
}

SoundRange sound_range(uint8_t file_type, const Playback& playback) {
  std::vector<double> levels;
  if (is_delta_type(file_type)) {
    const DeltaDevice device = delta_device(playback);
    levels.assign(device.level_sound.begin() + 1,
                  device.level_sound.begin() + 1 + device.peak_level);
  } else {
    levels = code_levels(file_type, playback);
  }
  const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
  return {*lowest, *highest};
}

std::vector<uint8_t> choose_codes(std::span<const float> signal, const EncodeSettings& settings) {
  const Playback& playback = settings.playback;
  const std::vector<float> sound =
      to_sound_units(signal, sound_range(settings.file_type, playback));
  if (is_delta_type(settings.file_type)) {
    return search_delta_codes(sound, delta_device(playback), DELTA_START_LEVEL);
  }
  return quantize_with_error_feedback(sound, code_levels(settings.file_type, playback));
}

std::vector<uint8_t> pack_soundfile(std::span<const uint8_t> codes,
                                    const EncodeSettings& settings) {
  const uint8_t type = settings.file_type;
  const unsigned per_byte = codes_per_byte(type);
  // At least one byte, and every byte whole.
  const size_t code_count =
      std::max<size_t>(1, (codes.size() + per_byte - 1) / per_byte) * per_byte;
  std::vector<uint8_t> padded(code_count, is_delta_type(type) ? DELTA_HOLD_CODE : 0);
  std::copy(codes.begin(), codes.end(), padded.begin());
  if (!is_delta_type(type) && !codes.empty()) {
    std::fill(padded.begin() + static_cast<ptrdiff_t>(codes.size()), padded.end(), codes.back());
  }
  std::vector<uint8_t> file(SOUNDFILE_HEADER_BYTES + padded.size() / per_byte, 0);
  write_soundfile_header(file.data(), settings.playback.divisor, type);
  uint8_t counter = settings.scramble_start;
  for (size_t k = 0; k < padded.size(); ++k) {
    uint8_t& byte = file[SOUNDFILE_HEADER_BYTES + k / per_byte];
    if (per_byte == 2) {
      scramble_step(counter);
      const auto nibble = static_cast<uint8_t>((padded[k] ^ code_mask(counter)) & 0x0F);
      byte |= (k % 2 == 0) ? static_cast<uint8_t>(nibble << 4) : nibble;
    } else {
      byte |= static_cast<uint8_t>((padded[k] & 0x03) << (6 - 2 * (k % 4)));
    }
  }
  return file;
}

std::vector<float> with_ramps(std::span<const float> signal, const EncodeSettings& settings) {
  const SoundRange range = sound_range(settings.file_type, settings.playback);
  const double middle = (range.lowest + range.highest) / 2;
  const double half = (range.highest - range.lowest) / 2;
  const double rest =
      half > 0 ? std::clamp((resting_sound_level(settings.playback) - middle) / half, -1.0, 1.0)
               : 0.0;
  const auto ramp_samples =
      static_cast<size_t>(std::lround(RAMP_SECONDS * signal_rate_hz(settings)));
  const double last = signal.empty() ? 0.0 : signal.back();
  std::vector<float> ramped(signal.size() + 2 * ramp_samples);
  for (size_t n = 0; n < ramp_samples; ++n) {
    // From 1 at the ramp's start down to 0 at its end.
    const double fade = 0.5 + 0.5 * std::cos(std::numbers::pi * double(n) / double(ramp_samples));
    ramped[n] = static_cast<float>(rest * fade);
    ramped[signal.size() + 2 * ramp_samples - 1 - n] =
        static_cast<float>(rest * fade + last * (1 - fade));
  }
  std::copy(signal.begin(), signal.end(), ramped.begin() + static_cast<ptrdiff_t>(ramp_samples));
  return ramped;
}

std::vector<uint8_t> encode_soundfile(std::span<const float> signal,
                                      const EncodeSettings& settings) {
  return pack_soundfile(choose_codes(with_ramps(signal, settings), settings), settings);
}

}  // namespace korvus::encode
