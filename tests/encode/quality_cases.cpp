#include "quality_cases.h"

#include <cstdlib>
#include <stdexcept>

#include "encode/conditioning.h"
#include "encode/encoder.h"
#include "encode/recording.h"
#include "format/soundfile.h"

namespace korvus::testing {

namespace {

constexpr double OUTPUT_RATE_HZ = 48000;
constexpr size_t FRAME_SAMPLES = 960;  // 20 ms
constexpr uint8_t DIVISORS[] = {54, 80};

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

// The soundfile that korvus-encode would make, with the levels rounded.
void encode_by_rounding(const RoundTripCase& round_trip, const std::string& soundfile) {
  const encode::ReadRecording read = encode::read_recording(round_trip.recording->path);
  if (!read.error.empty()) throw std::runtime_error(read.error);
  encode::EncodeSettings settings;
  settings.file_type = round_trip.file_type;
  settings.playback = {round_trip.blaster ? encode::Target::blaster : encode::Target::speaker,
                       round_trip.volume, round_trip.divisor};
  settings.scramble_start = builtin_scramble_start(round_trip.file_type);
  settings.plain_rounding = true;
  std::vector<float> signal =
      encode::resample(read.recording.mono, read.recording.rate_hz, signal_rate_hz(settings));
  const double scale = encode::level_scale({}, encode::peak_of(read.recording.mono));
  for (float& sample : signal) sample = static_cast<float>(sample * scale);
  const std::string error =
      encode::write_file_replacing(soundfile, encode::encode_soundfile(signal, settings));
  if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace

const std::vector<Recording>& quality_recordings() {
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
  const std::string soundfile = (directory / "round-trip.kvs").string();
  const std::string rendered = (directory / "round-trip.wav").string();
  if (round_trip.plain_rounding) {
    encode_by_rounding(round_trip, soundfile);
  } else {
    run(std::string("'") + KORVUS_ENCODE_BINARY + "' --type=" +
        std::to_string(round_trip.file_type) + " --divisor=" + std::to_string(round_trip.divisor) +
        (round_trip.blaster
             ? " --device=sb '"
             : " --device=speaker --volume=" + std::to_string(round_trip.volume) + " '") +
        round_trip.recording->path + "' '" + soundfile + "'");
  }
  run(std::string("'") + KORVUS_BINARY + "' --quiet --rate=48000 --output='" + rendered + "' '" +
      soundfile + "'" + (round_trip.blaster ? " S" : " V" + std::to_string(round_trip.volume)));
  return round_trip_quality(read_mono(round_trip.recording->path), read_mono(rendered),
                            FRAME_SAMPLES, OUTPUT_RATE_HZ);
}

}  // namespace korvus::testing
