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

// SNR, A-weighted SNR and segmental SNR in dB by recording, device, divisor
// and type.
struct Recorded {
  double snr_db;
  double weighted_snr_db;
  double segmental_snr_db;
};
using Key = std::tuple<std::string, bool, int, int>;
const std::map<Key, Recorded> RECORDED = {
    {{"speech", false, 54, 0}, {1.5, -2.3, 0.7}},
    {{"speech", false, 54, 1}, {-2.1, -5.8, -0.7}},
    {{"speech", false, 54, 2}, {8.6, 4.5, 3.7}},
    {{"speech", false, 54, 3}, {8.6, 4.5, 3.7}},
    {{"speech", false, 80, 0}, {4.8, 0.7, 2.3}},
    {{"speech", false, 80, 1}, {1.3, -2.5, 0.3}},
    {{"speech", false, 80, 2}, {10.1, 5.5, 4.9}},
    {{"speech", false, 80, 3}, {10.1, 5.5, 4.9}},
    {{"speech", true, 54, 0}, {11.1, 8.5, 3.7}},
    {{"speech", true, 54, 1}, {1.4, -1.3, -3.1}},
    {{"speech", true, 54, 2}, {16.6, 14.1, 10.3}},
    {{"speech", true, 54, 3}, {16.6, 14.1, 10.3}},
    {{"speech", true, 80, 0}, {9.5, 6.0, 2.9}},
    {{"speech", true, 80, 1}, {0.9, -2.2, -3.3}},
    {{"speech", true, 80, 2}, {12.9, 8.7, 8.9}},
    {{"speech", true, 80, 3}, {12.9, 8.7, 8.9}},
    {{"ringtone", false, 54, 0}, {7.8, 8.4, 6.0}},
    {{"ringtone", false, 54, 1}, {5.8, 6.1, 4.1}},
    {{"ringtone", false, 54, 2}, {14.4, 14.7, 12.1}},
    {{"ringtone", false, 54, 3}, {14.4, 14.7, 12.1}},
    {{"ringtone", false, 80, 0}, {8.4, 9.4, 6.5}},
    {{"ringtone", false, 80, 1}, {5.8, 6.6, 4.1}},
    {{"ringtone", false, 80, 2}, {17.8, 17.7, 15.4}},
    {{"ringtone", false, 80, 3}, {17.8, 17.7, 15.4}},
    {{"ringtone", true, 54, 0}, {20.0, 21.6, 17.5}},
    {{"ringtone", true, 54, 1}, {8.6, 9.1, 6.3}},
    {{"ringtone", true, 54, 2}, {24.3, 27.5, 21.8}},
    {{"ringtone", true, 54, 3}, {24.3, 27.5, 21.8}},
    {{"ringtone", true, 80, 0}, {17.0, 19.8, 14.8}},
    {{"ringtone", true, 80, 1}, {8.2, 8.6, 5.9}},
    {{"ringtone", true, 80, 2}, {18.6, 23.3, 17.0}},
    {{"ringtone", true, 80, 3}, {18.6, 23.3, 17.0}},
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
    EXPECT_GE(quality.weighted_snr_db, recorded.weighted_snr_db - MARGIN_DB) << where;
    EXPECT_GE(quality.segmental_snr_db, recorded.segmental_snr_db - MARGIN_DB) << where;
  }
}

// The level types' search against plain rounding to the nearest level, on
// the same render: on the card at least as much plain SNR and clearly more
// A-weighted SNR for type 0, where the quantisation noise is most of the
// error; on the speaker at least as much A-weighted SNR and as much plain
// SNR to two hundredths of a dB, where the search holds its plain error to
// rounding's but the render sounds each pulse where it falls in its tick,
// which the search does not count.
TEST(RoundTripQuality, LevelTypesMatchRoundingAndBeatItWeighted) {
  constexpr double SPEAKER_FLAT_TOLERANCE_DB = 0.02;
  constexpr double CARD_TYPE_0_GAIN_DB = 0.5;
  // Removed at the end, also when an assertion ends the test early.
  const ScratchDir scratch("korvus-rounding-test");
  ASSERT_TRUE(scratch.ok()) << "cannot make a scratch directory";
  const std::filesystem::path& directory = scratch.path();
  for (const RoundTripCase& c : quality_cases(quality_recordings())) {
    if (c.file_type > 1) continue;
    RoundTripCase rounded = c;
    rounded.plain_rounding = true;
    const Quality searched = measure_round_trip(c, directory);
    const Quality reference = measure_round_trip(rounded, directory);
    const std::string where = c.recording->name + (c.blaster ? ", card" : ", speaker") +
                              ", divisor " + std::to_string(c.divisor) + ", type " +
                              std::to_string(c.file_type);
    const double flat_tolerance = c.blaster ? 0.0 : SPEAKER_FLAT_TOLERANCE_DB;
    EXPECT_GE(searched.snr_db, reference.snr_db - flat_tolerance) << where;
    EXPECT_GE(searched.weighted_snr_db, reference.weighted_snr_db) << where;
    if (c.blaster && c.file_type == 0) {
      EXPECT_GE(searched.weighted_snr_db, reference.weighted_snr_db + CARD_TYPE_0_GAIN_DB) << where;
    }
  }
}

}  // namespace
}  // namespace korvus::testing
