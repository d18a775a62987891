// The round trips whose quality the README reports and the quality test
// keeps: real recordings from Debian packages through korvus-encode and a
// render by korvus, for every type on both devices at two divisors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "round_trip_quality.h"

namespace korvus::testing {

struct Recording {
  std::string name;  // as the table shows it
  std::string path;  // installed by tools/install-deps.sh
};

// Speech (alsa-utils, GPL-2+) and a short tune played on a mallet
// instrument, a ringtone (sound-theme-freedesktop, GPL-2+).
const std::vector<Recording>& quality_recordings();

struct RoundTripCase {
  const Recording* recording = nullptr;
  uint8_t file_type = 0;
  bool blaster = false;  // else the speaker at `volume`
  uint8_t divisor = 54;
  // Made by plain rounding to the nearest level instead of korvus-encode's
  // search, for comparison (types 0 and 1).
  bool plain_rounding = false;
  uint8_t volume = 9;
  // With plain_rounding: played by an ideal device, each tick's level as
  // the encoder's model gives it held for the whole tick, rather than by
  // korvus, whose speaker sends each level as a pulse at the tick's start.
  bool ideal_playback = false;
};

// Every recording, type, device and divisor; the cases point into recordings.
std::vector<RoundTripCase> quality_cases(const std::vector<Recording>& recordings);
// Every recording and type on the speaker at lower volumes, divisor 54.
std::vector<RoundTripCase> low_volume_cases(const std::vector<Recording>& recordings);

// Encodes one case with the real korvus-encode (or, for plain rounding, the
// same steps through the library), renders it in directory with the real
// korvus (or the ideal device), and measures the result at 48000 Hz. Throws std::runtime_error on a
// failure.
Quality measure_round_trip(const RoundTripCase& round_trip, const std::filesystem::path& directory);

}  // namespace korvus::testing
