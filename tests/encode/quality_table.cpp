// Prints the round-trip quality table of the README, in Markdown: for each
// recording, device and divisor (and the speaker at volumes 5 and 3), the types 0 and 1 as
// korvus-encode makes them and as plain rounding would (played by korvus, and by an ideal
// device), and the delta types (2 and 3 decode alike and are encoded alike).
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quality_cases.h"
#include "tests/support/scratch_dir.h"

// With file names, measures those recordings instead of the README's.
int main(int argc, char** argv) {
  using korvus::testing::RoundTripCase;
  std::vector<korvus::testing::Recording> own;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::printf(
          "Usage: korvus-encode-quality [RECORDING]...\n"
          "Prints the round-trip quality table of korvus's README for its recordings, or for\n"
          "the recordings named (any that libsndfile reads).\n");
      return 0;
    }
    own.push_back({argv[i], argv[i]});
  }
  namespace fs = std::filesystem;
  const korvus::testing::ScratchDir scratch("korvus-quality");
  if (!scratch.ok()) return 1;
  const fs::path& directory = scratch.path();
  std::printf(
      "| recording | device | divisor | type 0 | type 0, rounded | type 0, rounded, ideal | type 1 "
      "| type 1, rounded | type 1, rounded, ideal | types 2, 3 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  auto cell = [&](const RoundTripCase& c) {
    const korvus::testing::Quality quality = korvus::testing::measure_round_trip(c, directory);
    char text[64];
    std::snprintf(text, sizeof text, " %.2f / %.2f / %.2f |", quality.snr_db,
                  quality.weighted_snr_db, quality.segmental_snr_db);
    return std::string(text);
  };
  std::string row;
  const auto& recordings = own.empty() ? korvus::testing::quality_recordings() : own;
  std::vector<RoundTripCase> cases = korvus::testing::quality_cases(recordings);
  for (const RoundTripCase& c : korvus::testing::low_volume_cases(recordings)) cases.push_back(c);
  try {
    for (const RoundTripCase& c : cases) {
      if (c.file_type == 0) {
        const std::string device =
            c.blaster ? "Sound Blaster" : "speaker, volume " + std::to_string(c.volume);
        char start[160];
        std::snprintf(start, sizeof start, "| %s | %s | %u |", c.recording->name.c_str(),
                      device.c_str(), unsigned(c.divisor));
        row = start;
      }
      if (c.file_type == 3) {
        std::printf("%s\n", row.c_str());
        continue;
      }
      row += cell(c);
      if (c.file_type <= 1) {
        RoundTripCase rounded = c;
        rounded.plain_rounding = true;
        row += cell(rounded);
        rounded.ideal_playback = true;
        row += cell(rounded);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "korvus-encode-quality: %s\n", error.what());
    return 1;
  }
  return 0;
}
