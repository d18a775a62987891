// Prints the round-trip quality table of the README, in Markdown.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quality_cases.h"
#include "tests/support/scratch_dir.h"

// With file names, measures those recordings instead of the README's.
int main(int argc, char** argv) {
  std::vector<korvus::testing::Recording> own;
  for (int i = 1; i < argc; ++i) own.push_back({argv[i], argv[i]});
  namespace fs = std::filesystem;
  const korvus::testing::ScratchDir scratch("korvus-quality");
  if (!scratch.ok()) return 1;
  const fs::path& directory = scratch.path();
  std::printf("| recording | device | divisor | type 0 | type 1 | type 2 | type 3 |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::string row;
  for (const korvus::testing::RoundTripCase& c :
       korvus::testing::quality_cases(own.empty() ? korvus::testing::quality_recordings() : own)) {
    if (c.file_type == 0) {
      char start[160];
      std::snprintf(start, sizeof start, "| %s | %s | %u |", c.recording->name.c_str(),
                    c.blaster ? "Sound Blaster" : "speaker, volume 9", unsigned(c.divisor));
      row = start;
    }
    const korvus::testing::Quality quality = korvus::testing::measure_round_trip(c, directory);
    char cell[64];
    std::snprintf(cell, sizeof cell, " %.1f / %.1f |", quality.snr_db, quality.segmental_snr_db);
    row += cell;
    if (c.file_type == 3) std::printf("%s\n", row.c_str());
  }
}
