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
void to_sound_units(std::span<const float> signal, const SoundRange& range,
                    std::vector<float>& sound) {
  const double middle = range.middle;
  const double half = (range.highest - range.lowest) / 2;
  sound.resize(signal.size());
  for (size_t n = 0; n < signal.size(); ++n) {
    sound[n] =
        static_cast<float>(middle + half * std::clamp(static_cast<double>(signal[n]), -1.0, 1.0));
  }
}

// The device's resting level in the signal's units, or the nearest the type reaches.
double resting_signal(const EncodeSettings& settings) {
  const SoundRange range = sound_range(settings.file_type, settings.playback);
  const double middle = range.middle;
  const double half = (range.highest - range.lowest) / 2;
  return half > 0 ? std::clamp((resting_sound_level(settings.playback) - middle) / half, -1.0, 1.0)
                  : 0.0;
}

size_t ramp_samples(const EncodeSettings& settings) {
  return static_cast<size_t>(std::lround(RAMP_SECONDS * signal_rate_hz(settings)));
}

// From 1 at the ramp's start down to 0 at its end, along a raised cosine,
// which leaves the resting level with no slope at all.
double fade(size_t n, size_t samples) {
  return 0.5 + 0.5 * std::cos(std::numbers::pi * double(n) / double(samples));
}

// From last to `to` along a raised cosine of `samples`.
std::vector<float> fade_out(float last, double to, size_t samples) {
  std::vector<float> ramp(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double share = fade(n, samples);
    ramp[samples - 1 - n] = static_cast<float>(to * share + last * (1 - share));
  }
  return ramp;
}

// From `from` to `to` in a straight line of `samples` steps, for the
// speaker's delta ramps. The outputs' AC coupling (a high-pass near 10 Hz)
// turns a ramp into a bump as high as its steepest slope, and a straight
// line is the least steep; the speaker rests at a level the delta decoder
// reaches, so that its ramp ends without a step.
std::vector<float> sound_ramp(double from, double to, size_t samples) {
  std::vector<float> ramp(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double share = 1.0 - double(n) / double(samples);
    ramp[n] = static_cast<float>(from * share + to * (1 - share));
  }
  return ramp;
}

// The level nearest to `sound` among levels.
double nearest_of(std::span<const double> levels, double sound) {
  double nearest = levels.front();
  for (const double level : levels) {
    if (std::fabs(level - sound) < std::fabs(nearest - sound)) nearest = level;
  }
  return nearest;
}

// The level nearest to rest that the level types' ramps reach from the
// level of silence by steps of at most RAMP_STEP_SHARE of their range.
double largest_ramp_step(std::span<const double> levels) {
  const auto [lowest, highest] = std::minmax_element(levels.begin(), levels.end());
  return RAMP_STEP_SHARE * (*highest - *lowest);
}

double level_ramp_end(std::vector<double> levels, double rest, double silence) {
  const double largest_step = largest_ramp_step(levels);
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  auto at = std::find(levels.begin(), levels.end(), silence);
  if (rest < silence) {
    while (at != levels.begin() && *at > rest && *at - *(at - 1) <= largest_step) --at;
  } else {
    while (at + 1 != levels.end() && *at < rest && *(at + 1) - *at <= largest_step) ++at;
  }
  return *at;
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
  SoundRange range{*lowest, *highest, (*lowest + *highest) / 2};
  if (!is_delta_type(file_type) && playback.target == Target::speaker) {
    // The speaker's levels lie unevenly (type 0's in pairs one clock
    // apart), and halfway can fall on the edge between two of them, where
    // a quiet signal flips between the two as noise: silence takes the
    // level nearest halfway itself, of two the lower, nearer the rest of
    // the speaker, which is off.
    std::sort(levels.begin(), levels.end());
    range.middle = nearest_of(levels, range.middle);
  } else if (is_delta_type(file_type) && playback.target == Target::speaker) {
    const DeltaDevice device = delta_device(playback);
    double nearest = device.level_sound[DELTA_START_LEVEL];
    for (size_t level = DELTA_START_LEVEL % 2; level <= device.peak_level; level += 2) {
      if (level == 0) continue;
      const double sound = device.level_sound[level];
      if (std::fabs(sound - range.middle) < std::fabs(nearest - range.middle)) nearest = sound;
    }
    range.middle = nearest;
  }
  return range;
}

namespace {

// The code search for the settings' type and device.
std::unique_ptr<WindowedSearch> code_search(const EncodeSettings& settings) {
  const Playback& playback = settings.playback;
  if (is_delta_type(settings.file_type)) {
    return std::make_unique<DeltaSearch>(delta_device(playback), DELTA_START_LEVEL);
  }
  const double rate_hz = signal_rate_hz(settings);
  return std::make_unique<LevelSearch>(
      code_levels(settings.file_type, playback),
      settings.plain_rounding ? plain_rounding(rate_hz)
                              : weighted_level_search(rate_hz, playback.target == Target::speaker));
}

}  // namespace

std::vector<uint8_t> soundfile_header(const EncodeSettings& settings) {
  std::vector<uint8_t> header(SOUNDFILE_HEADER_BYTES, 0);
  write_soundfile_header(header.data(), settings.playback.divisor, settings.file_type);
  return header;
}

CodePacker::CodePacker(const EncodeSettings& settings)
    : file_type_(settings.file_type),
      per_byte_(codes_per_byte(settings.file_type)),
      counter_(settings.scramble_start),
      last_code_(is_delta_type(settings.file_type) ? DELTA_HOLD_CODE : 0) {}

void CodePacker::push(std::span<const uint8_t> codes, std::vector<uint8_t>& bytes) {
  for (const uint8_t code : codes) {
    if (per_byte_ == 2) {
      scramble_step(counter_);
      const auto nibble = static_cast<uint8_t>((code ^ code_mask(counter_)) & 0x0F);
      byte_ |= in_byte_ == 0 ? static_cast<uint8_t>(nibble << 4) : nibble;
    } else {
      byte_ |= static_cast<uint8_t>((code & 0x03) << (6 - 2 * in_byte_));
    }
    if (++in_byte_ == per_byte_) {
      bytes.push_back(byte_);
      byte_ = 0;
      in_byte_ = 0;
      any_byte_ = true;
    }
  }
  // The level types hold the last level; a delta code that lowers by 0
  // holds the level too.
  if (!codes.empty() && !is_delta_type(file_type_)) last_code_ = codes.back();
}

void CodePacker::finish(std::vector<uint8_t>& bytes) {
  const uint8_t hold[1] = {last_code_};
  while (in_byte_ != 0 || !any_byte_) push(hold, bytes);
}

SoundfileEncoder::SoundfileEncoder(const EncodeSettings& settings, Sink sink)
    : settings_(settings),
      sink_(std::move(sink)),
      range_(sound_range(settings.file_type, settings.playback)),
      ramps_(Ramps::searched_rest),
      packer_(settings) {
  bytes_ = soundfile_header(settings_);
  const Playback& playback = settings_.playback;
  if (!is_delta_type(settings_.file_type)) {
    ramps_ = Ramps::level_steps;
    code_levels_ = code_levels(settings_.file_type, playback);
    ramp_end_ = level_ramp_end(code_levels_, resting_sound_level(playback),
                               nearest_of(code_levels_, range_.middle));
  } else if (playback.target == Target::speaker) {
    const DeltaDevice device = delta_device(playback);
    const bool silent_ceiling =
        device.level_sound[device.peak_level] == resting_sound_level(playback);
    ramps_ = silent_ceiling || range_.lowest == range_.highest ? Ramps::delta_steps
                                                               : Ramps::searched_silence;
  }
}

SoundfileEncoder::~SoundfileEncoder() = default;

double SoundfileEncoder::middle_sound() const {
  // A type with a single level plays silent: it stays at rest.
  return range_.lowest == range_.highest ? resting_sound_level(settings_.playback) : range_.middle;
}

void SoundfileEncoder::start() {
  if (started_) return;
  started_ = true;
  const size_t samples = ramp_samples(settings_);
  switch (ramps_) {
    case Ramps::level_steps:
      pack(level_ramp_codes(sound_ramp(ramp_end_, nearest_of(code_levels_, range_.middle), samples),
                            code_levels_, largest_ramp_step(code_levels_)));
      search_ = code_search(settings_);
      return;
    case Ramps::delta_steps: {
      const DeltaDevice device = delta_device(settings_.playback);
      uint8_t level = DELTA_START_LEVEL;
      const std::vector<float> ramp =
          sound_ramp(resting_sound_level(settings_.playback), middle_sound(), samples);
      pack(delta_ramp_codes(ramp, device, level, RampWay::in));
      auto search = std::make_unique<DeltaSearch>(device, level);
      delta_search_ = search.get();
      search_ = std::move(search);
      return;
    }
    case Ramps::searched_silence:
      search_ = code_search(settings_);
      feed(std::vector<float>(samples, 0.0f));
      return;
    case Ramps::searched_rest:
      search_ = code_search(settings_);
      feed(ramp_in(settings_));
      return;
  }
}

void SoundfileEncoder::push(std::span<const float> signal) {
  if (signal.empty()) return;
  start();
  feed(signal);
  signal_samples_ += signal.size();
  last_ = signal.back();
}

void SoundfileEncoder::finish() {
  start();
  const size_t samples = ramp_samples(settings_);
  switch (ramps_) {
    case Ramps::level_steps: {
      search_->finish(codes_);
      pack(codes_);
      to_sound_units(std::span<const float>(&last_, 1), range_, sound_);
      pack(level_ramp_codes(sound_ramp(sound_[0], ramp_end_, samples), code_levels_,
                            largest_ramp_step(code_levels_)));
      break;
    }
    case Ramps::delta_steps: {
      search_->finish(codes_);
      pack(codes_);
      to_sound_units(std::span<const float>(&last_, 1), range_, sound_);
      const double last = range_.lowest == range_.highest ? middle_sound() : sound_[0];
      uint8_t level = delta_search_->level();
      pack(delta_ramp_codes(sound_ramp(last, resting_sound_level(settings_.playback), samples),
                            delta_device(settings_.playback), level, RampWay::out));
      break;
    }
    case Ramps::searched_silence:
      feed(fade_out(last_, 0.0, samples));
      search_->finish(codes_);
      pack(codes_);
      break;
    case Ramps::searched_rest:
      feed(ramp_out(last_, settings_));
      search_->finish(codes_);
      pack(codes_);
      break;
  }
  packer_.finish(bytes_);
  flush();
}

void SoundfileEncoder::feed(std::span<const float> signal) {
  to_sound_units(signal, range_, sound_);
  if (range_.lowest == range_.highest) std::fill(sound_.begin(), sound_.end(), middle_sound());
  search_->push(sound_, codes_);
  pack(codes_);
}

void SoundfileEncoder::pack(std::span<const uint8_t> codes) {
  packer_.push(codes, bytes_);
  codes_.clear();
  flush();
}

void SoundfileEncoder::flush() {
  if (bytes_.empty()) return;
  sink_(bytes_);
  file_bytes_ += bytes_.size();
  bytes_.clear();
}

std::vector<uint8_t> encode_soundfile(std::span<const float> signal,
                                      const EncodeSettings& settings) {
  std::vector<uint8_t> file;
  SoundfileEncoder encoder(settings, [&](std::span<const uint8_t> bytes) {
    file.insert(file.end(), bytes.begin(), bytes.end());
  });
  encoder.push(signal);
  encoder.finish();
  return file;
}

std::vector<uint8_t> choose_codes(std::span<const float> signal, const EncodeSettings& settings) {
  std::vector<float> sound;
  to_sound_units(signal, sound_range(settings.file_type, settings.playback), sound);
  std::vector<uint8_t> codes;
  const std::unique_ptr<WindowedSearch> search = code_search(settings);
  search->push(sound, codes);
  search->finish(codes);
  return codes;
}

std::vector<uint8_t> pack_soundfile(std::span<const uint8_t> codes,
                                    const EncodeSettings& settings) {
  std::vector<uint8_t> file = soundfile_header(settings);
  CodePacker packer(settings);
  packer.push(codes, file);
  packer.finish(file);
  return file;
}

std::vector<float> ramp_in(const EncodeSettings& settings) {
  const double rest = resting_signal(settings);
  std::vector<float> ramp(ramp_samples(settings));
  for (size_t n = 0; n < ramp.size(); ++n) {
    ramp[n] = static_cast<float>(rest * fade(n, ramp.size()));
  }
  return ramp;
}

std::vector<float> ramp_out(float last, const EncodeSettings& settings) {
  return fade_out(last, resting_signal(settings), ramp_samples(settings));
}

}  // namespace korvus::encode
