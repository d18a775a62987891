// Round trips of real recordings keep their quality: a fault in the
// encoder, the decoder or the renderer shows as a figure below the one
// recorded here, less a margin for the small changes of a libsoxr or
// libvorbis update. Reproduce the whole table with build/korvus-encode-quality.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "quality_cases.h"
#include "tests/support/scratch_dir.h"

namespace korvus::testing {
namespace {

constexpr double MARGIN_DB = 1.0;

// SNR and segmental SNR in dB by recording, device, divisor and type.
struct Recorded {
  double snr_db;
  double segmental_snr_db;
};
using Key = std::tuple<std::string, bool, int, int>;
const std::map<Key, Recorded> RECORDED = {
    {{"speech", false, 54, 0}, {0.8, 0.1}},     {{"speech", false, 54, 1}, {-1.3, -1.0}},
    {{"speech", false, 54, 2}, {9.0, 4.0}},     {{"speech", false, 54, 3}, {9.0, 4.0}},
    {{"speech", false, 80, 0}, {-3.0, -4.7}},   {{"speech", false, 80, 1}, {-5.7, -5.6}},
    {{"speech", false, 80, 2}, {10.3, 5.0}},    {{"speech", false, 80, 3}, {10.3, 5.0}},
    {{"speech", true, 54, 0}, {9.1, 3.2}},      {{"speech", true, 54, 1}, {-4.3, -5.0}},
    {{"speech", true, 54, 2}, {16.6, 10.3}},    {{"speech", true, 54, 3}, {16.6, 10.3}},
    {{"speech", true, 80, 0}, {7.9, 2.4}},      {{"speech", true, 80, 1}, {-4.9, -5.4}},
    {{"speech", true, 80, 2}, {12.9, 8.9}},     {{"speech", true, 80, 3}, {12.9, 8.9}},
    {{"ringtone", false, 54, 0}, {6.7, 4.8}},   {{"ringtone", false, 54, 1}, {4.6, 2.8}},
    {{"ringtone", false, 54, 2}, {14.8, 12.5}}, {{"ringtone", false, 54, 3}, {14.8, 12.5}},
    {{"ringtone", false, 80, 0}, {7.5, 5.9}},   {{"ringtone", false, 80, 1}, {5.0, 3.5}},
    {{"ringtone", false, 80, 2}, {17.9, 15.5}}, {{"ringtone", false, 80, 3}, {17.9, 15.5}},
    {{"ringtone", true, 54, 0}, {18.9, 16.9}},  {{"ringtone", true, 54, 1}, {6.1, 4.7}},
    {{"ringtone", true, 54, 2}, {24.3, 21.8}},  {{"ringtone", true, 54, 3}, {24.3, 21.8}},
    {{"ringtone", true, 80, 0}, {16.4, 14.4}},  {{"ringtone", true, 80, 1}, {6.0, 4.5}},
    {{"ringtone", true, 80, 2}, {18.6, 17.0}},  {{"ringtone", true, 80, 3}, {18.6, 17.0}},
};

TEST(RoundTripQuality, EveryTypeOnBothDevicesKeepsItsRecordedFigures) {
  namespace fs = std::filesystem;
  // Removed at the end, also when an assertion ends the test early.
  const ScratchDir scratch("korvus-quality-test");
  ASSERT_TRUE(scratch.ok()) << "cannot make a scratch directory";
  const fs::path& directory = scratch.path();
  const std::vector<RoundTripCase> cases = quality_cases(quality_recordings());
  ASSERT_EQ(cases.size(), RECORDED.size());
  for (const RoundTripCase& c : cases) {
    ASSERT_TRUE(fs::exists(c.recording->path))
        << c.recording->path << ": run tools/install-deps.sh";
    const Key key{c.recording->name, c.blaster, c.divisor, c.file_type};
    const Recorded& recorded = RECORDED.at(key);
    const Quality quality = measure_round_trip(c, directory);
    const std::string where = c.recording->name + (c.blaster ? ", card" : ", speaker") +
                              ", divisor " + std::to_string(c.divisor) + ", type " +
                              std::to_string(c.file_type);
    EXPECT_GE(quality.snr_db, recorded.snr_db - MARGIN_DB) << where;
    EXPECT_GE(quality.segmental_snr_db, recorded.segmental_snr_db - MARGIN_DB) << where;
  }
}

}  // namespace
}  // namespace korvus::testing
