#include "quality_cases.h"

#include <cstdlib>
#include <stdexcept>

#include "encode/conditioning.h"
#include "encode/recording.h"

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

Quality measure_round_trip(const RoundTripCase& round_trip,
                           const std::filesystem::path& directory) {
  const std::string soundfile = (directory / "round-trip.kvs").string();
  const std::string rendered = (directory / "round-trip.wav").string();
  run(std::string("'") + KORVUS_ENCODE_BINARY + "' --type=" + std::to_string(round_trip.file_type) +
      " --divisor=" + std::to_string(round_trip.divisor) +
      (round_trip.blaster ? " --device=sb '" : " --device=speaker --volume=9 '") +
      round_trip.recording->path + "' '" + soundfile + "'");
  run(std::string("'") + KORVUS_BINARY + "' --quiet --rate=48000 --output='" + rendered + "' '" +
      soundfile + "'" + (round_trip.blaster ? " S" : " V9"));
  return round_trip_quality(read_mono(round_trip.recording->path), read_mono(rendered),
                            FRAME_SAMPLES);
}

}  // namespace korvus::testing
