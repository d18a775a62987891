/*
 * Sends recordings through encoding and playback and rates what comes out against the source. The
 * case lists combine recordings with file types, devices, divisors and volumes, and
 * measure_round_trip() takes one case at a time. It encodes either with the real korvus-encode or
 * in this process with plain rounding, then plays the result with the real korvus or, for rounded
 * files, optionally through a model of an ideal device. Source and result are both compared at 48
 * kHz, and any step that fails throws std::runtime_error. Cases point to their recordings, so the
 * list of recordings has to outlive them.
 */
#include "quality_cases.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "audio/audio_path.h"
#include "encode/conditioning.h"
#include "encode/device_model.h"
#include "encode/encoder.h"
#include "encode/recording.h"
#include "format/soundfile.h"

namespace korvus::testing {

namespace {

constexpr double OUTPUT_RATE_HZ = 48000;
constexpr size_t FRAME_SAMPLES = 960;  // 20 ms
// As code rates these are 1193184 / 54 = 22096 and 1193184 / 80 = 14915 a second.
constexpr uint8_t DIVISORS[] = {54, 80};

// Discards what the program prints, so the command in the exception is all there is to go by; run
// it by hand to see the message.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

std::vector<float> read_mono(const std::string& path) {
  const encode::ReadRecording read = encode::read_recording(path);
  if (!read.error.empty()) throw std::runtime_error(read.error);
  return encode::resample(read.recording.mono, read.recording.rate_hz, OUTPUT_RATE_HZ);
}

// Shared by the encoder and the ideal playback, which must agree on target, divisor and scramble
// start, or the codes would be decoded wrongly.
encode::EncodeSettings rounding_settings(const RoundTripCase& round_trip) {
  encode::EncodeSettings settings;
  settings.file_type = round_trip.file_type;
  settings.playback = {round_trip.blaster ? encode::Target::blaster : encode::Target::speaker,
                       round_trip.volume, round_trip.divisor};
  settings.scramble_start = builtin_scramble_start(round_trip.file_type);
  settings.plain_rounding = true;
  return settings;
}

// The soundfile that korvus-encode would make, with the levels rounded.
std::vector<uint8_t> encode_by_rounding(const RoundTripCase& round_trip) {
  const encode::ReadRecording read = encode::read_recording(round_trip.recording->path);
  if (!read.error.empty()) throw std::runtime_error(read.error);
  const encode::EncodeSettings settings = rounding_settings(round_trip);
  std::vector<float> signal =
      encode::resample(read.recording.mono, read.recording.rate_hz, signal_rate_hz(settings));
  // The peak is that of the recording as read, before resampling, while the scale is applied to
  // the resampled signal.
  const double scale = encode::level_scale({}, encode::peak_of(read.recording.mono));
  for (float& sample : signal) sample = static_cast<float>(sample * scale);
  return encode::encode_soundfile(signal, settings);
}

class CollectedSamples final : public audio::SampleSink {
 public:
  bool write(std::span<const int16_t> samples) override {
    // Dividing by 32768 maps the 16-bit range to -1 up to just below 1.
    for (const int16_t sample : samples) samples_.push_back(float(sample) / 32768.0f);
    return true;
  }
  std::string error() const override { return {}; }
  std::vector<float>& samples() { return samples_; }

 private:
  std::vector<float> samples_;
};

// The soundfile as an ideal device plays it: every tick's sound level, as
// the encoder's model of the device gives it, held for the whole tick,
// through korvus's renderer (as a DAC, whose levels are plain steps). On
// the speaker that leaves out where in its tick the pulse falls, and a
// pulse that runs on into a tick that sends none.
std::vector<float> ideal_playback(std::span<const uint8_t> file,
                                  const encode::EncodeSettings& settings) {
  const encode::Playback& playback = settings.playback;
  const bool speaker = playback.target == encode::Target::speaker;
  const unsigned tick_clocks = speaker ? playback.divisor / 2u : playback.divisor;
  // The speaker's levels, 0 to tick_clocks, spread over the DAC's.
  const double scale = speaker ? std::floor(255.0 / tick_clocks) : 1.0;
  auto dac_level = [&](double sound) { return static_cast<uint8_t>(std::lround(sound * scale)); };
  const uint8_t rest = dac_level(encode::resting_sound_level(playback));
  const timeline::VirtualTime tick_units = tick_clocks * timeline::UNITS_PER_CLOCK;
  // Playback begins 10 ms in, and path.start_at() below has to be given the same time as the first
  // change.
  const timeline::VirtualTime start = timeline::UNITS_PER_SECOND / 100;
  std::vector<timeline::LevelChange> changes;
  timeline::VirtualTime time = start;
  for (const int value : encode::decode_file_ticks(file, playback, settings.scramble_start)) {
    changes.push_back({time, dac_level(encode::sound_level(value, playback))});
    time += tick_units;
  }
  // After the loop, time is the end of the last tick, so the last level is held for its full
  // length before the device returns to rest.
  changes.push_back({time, rest});  // the switch-off
  CollectedSamples collected;
  audio::AudioPath path(uint32_t(OUTPUT_RATE_HZ), collected, 0, rest);
  path.start_at(start);
  path.deliver({}, changes, time);
  // Renders a tenth of a second beyond the end, so that the switch-off is part of the result.
  path.finish(time + timeline::UNITS_PER_SECOND / 10);
  return std::move(collected.samples());
}

}  // namespace

const std::vector<Recording>& quality_recordings() {
  // Static, so the addresses that the cases keep stay valid until the program ends. Both files
  // belong to the system's sound packages; if one is not installed, reading it throws.
  static const std::vector<Recording> recordings = {
      {"speech", "/usr/share/sounds/alsa/Front_Center.wav"},
      {"ringtone", "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga"},
  };
  return recordings;
}

std::vector<RoundTripCase> quality_cases(const std::vector<Recording>& recordings) {
  std::vector<RoundTripCase> cases;
  for (const Recording& recording : recordings) {
    for (const bool blaster : {false, true}) {
      for (const uint8_t divisor : DIVISORS) {
        // Each recording gets 2 devices x 2 divisors x 4 types = 16 cases, 32 for the two
        // recordings above.
        for (const uint8_t type : {0, 1, 2, 3})
          cases.push_back({&recording, type, blaster, divisor});
      }
    }
  }
  return cases;
}

std::vector<RoundTripCase> low_volume_cases(const std::vector<Recording>& recordings) {
  std::vector<RoundTripCase> cases;
  for (const Recording& recording : recordings) {
    for (const uint8_t volume : {5, 3}) {
      for (const uint8_t type : {0, 1, 2, 3}) {
        // The speaker alone, at the faster divisor: 2 volumes x 4 types = 8 cases for each
        // recording.
        RoundTripCase c{&recording, type, false, 54};
        c.volume = volume;
        cases.push_back(c);
      }
    }
  }
  return cases;
}

Quality measure_round_trip(const RoundTripCase& round_trip,
                           const std::filesystem::path& directory) {
  // The names are the same for every case, so cases measured at the same time need directories of
  // their own.
  const std::string soundfile = (directory / "round-trip.kvs").string();
  const std::string rendered = (directory / "round-trip.wav").string();
  const std::vector<float> source = read_mono(round_trip.recording->path);
  if (round_trip.plain_rounding) {
    const std::vector<uint8_t> file = encode_by_rounding(round_trip);
    // Looked at just for rounded files; a case encoded by korvus-encode is always played by korvus
    // itself. This way out writes no file.
    if (round_trip.ideal_playback) {
      return round_trip_quality(source, ideal_playback(file, rounding_settings(round_trip)),
                                FRAME_SAMPLES, OUTPUT_RATE_HZ);
    }
    const std::string error = encode::write_file_replacing(soundfile, file);
    if (!error.empty()) throw std::runtime_error(error);
  } else {
    // The paths stand in single quotes so that spaces survive the shell. A volume is passed for
    // the speaker alone.
    run(std::string("'") + KORVUS_ENCODE_BINARY + "' --type=" +
        std::to_string(round_trip.file_type) + " --divisor=" + std::to_string(round_trip.divisor) +
        (round_trip.blaster
             ? " --device=sb '"
             : " --device=speaker --volume=" + std::to_string(round_trip.volume) + " '") +
        round_trip.recording->path + "' '" + soundfile + "'");
  }
  // The player has to be told the device and volume that the file was made for: " S" for the
  // blaster, or for example " V5" for the speaker at volume 5.
  run(std::string("'") + KORVUS_BINARY + "' --quiet --rate=48000 --output='" + rendered + "' '" +
      soundfile + "'" + (round_trip.blaster ? " S" : " V" + std::to_string(round_trip.volume)));
  return round_trip_quality(source, read_mono(rendered), FRAME_SAMPLES, OUTPUT_RATE_HZ);
}

}  // namespace korvus::testing
