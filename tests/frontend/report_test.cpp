/*
 * Checks the playback report's text and the peak level that the same call leaves in the engine
 * state. Each table row is loaded into fresh state, the report is printed once, and the fake
 * platform's whole console text and the engine's peak are compared with the row. The text must
 * match exactly, down to spaces and line breaks.
 */
#include "frontend/report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "frontend/frontend.h"
#include "tests/support/fake_platform.h"

namespace korvus {
namespace {

// Stored before the call, so a row that expects it back proves the peak was not written.
constexpr uint8_t UNTOUCHED_PEAK = 0xEE;

struct ReportCase {
  uint16_t device;
  uint16_t divisor;
  uint16_t file_type;
  int64_t file_length;
  uint16_t volume;  // 1 to 9, as the front end leaves it
  const char* play_time;
  // Ends in its own space, because the test appends "at a Sampling Frequency" straight after it.
  const char* format_name;
  // The clock 1193184 divided by the divisor, fraction dropped: 80 gives 14914. The file type 2
  // rows expect twice that: 54 gives 22096, so 44192.
  unsigned sampling_hz;
  uint8_t peak_level;
};

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, PrintsPlayTimeFormatAndFrequencyAndSetsThePeak) {
  const ReportCase& row = GetParam();
  testing::FakePlatform platform;
  FrontEndState front_end;
  std::strcpy(front_end.file_name, "MUSIC.kvs");
  front_end.file_length = row.file_length;
  front_end.volume_copy = static_cast<int16_t>(row.volume);
  EngineState engine;
  engine.output_device = row.device;
  engine.divisor = row.divisor;
  engine.file_type = row.file_type;
  engine.volume = row.volume;
  engine.peak_level = UNTOUCHED_PEAK;

  print_playback_report(front_end, engine, platform);

  std::string expected;
  if (row.device == OUT_BLASTER) {
    expected = "Data will be converted to 8 bit PCM format\n\nPlaying 'MUSIC.kvs' - Play time is " +
               std::string(row.play_time) + "\n\n";
  } else {
    expected = "Playing 'MUSIC.kvs' at Volume " + std::to_string(row.volume) + " - Play time is " +
               row.play_time + "\n\n";
  }
  expected += "File Format: " + std::string(row.format_name) + "at a Sampling Frequency of " +
              std::to_string(row.sampling_hz) + " hz\n\nPress ESC anytime to exit\n\n";
  EXPECT_EQ(platform.console, expected);
  EXPECT_EQ(engine.peak_level, row.peak_level);
}

// 29999 bytes of type 0 at two samples a byte are 59998 / 14914, about 4 seconds; 1000000 bytes of
// type 1 at four a byte are 268 seconds, or 4 mins, 28 secs. A 100-byte file lasts far less than a
// second but is expected as 1 secs.
INSTANTIATE_TEST_SUITE_P(
    PlayTimesAndNames, ReportTest,
    ::testing::Values(
        ReportCase{OUT_SPEAKER, 80, 0, 29999, 9, "0 mins, 4 secs", "Converted SoundBlaster ", 14914,
                   UNTOUCHED_PEAK},
        ReportCase{OUT_SPEAKER, 80, 0, 894839, 9, "2 mins, 1 secs", "Converted SoundBlaster ",
                   14914, UNTOUCHED_PEAK},
        ReportCase{OUT_SPEAKER, 80, 1, 1000000, 5, "4 mins, 28 secs", "Orvanex ", 14914,
                   UNTOUCHED_PEAK},
        ReportCase{OUT_SPEAKER, 80, 0, 100, 9, "0 mins, 1 secs", "Converted SoundBlaster ", 14914,
                   UNTOUCHED_PEAK},
        ReportCase{OUT_SPEAKER, 54, 2, 100, 9, "0 mins, 1 secs", "Orvanex ", 44192, 24},
        ReportCase{OUT_SPEAKER, 54, 3, 100, 1, "0 mins, 1 secs", "Converted Pro AudioSpectrum ",
                   22096, 1},
        ReportCase{OUT_SPEAKER, 36, 2, 100, 3, "0 mins, 1 secs", "Orvanex ", 66288, 4},
        ReportCase{OUT_SPEAKER, 255, 1, 40000000, 9, "570 mins, 17 secs", "Orvanex ", 4679,
                   UNTOUCHED_PEAK},
        ReportCase{OUT_SPEAKER, 80, 7, 29999, 6, "0 mins, 4 secs", "Unknown filetype! ", 14914, 12},
        ReportCase{OUT_BLASTER, 80, 7, 29999, 1, "0 mins, 4 secs", "Orvanex ", 14914, 31},
        ReportCase{OUT_BLASTER, 54, 3, 100, 1, "0 mins, 1 secs", "Orvanex ", 22096, 31},
        ReportCase{OUT_BLASTER, 80, 0, 894839, 9, "2 mins, 1 secs", "Converted SoundBlaster ",
                   14914, 31}));

}  // namespace
}  // namespace korvus
