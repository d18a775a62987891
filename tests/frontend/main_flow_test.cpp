// The whole main flow on the platform test double: every wait is one tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "system/system.h"
#include "tests/frontend/player_harness.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_files.h"

namespace korvus {
namespace {

using testing::FakeFile;
using testing::FakePlatform;
using testing::PortAccess;

using testing::soundfile;

std::vector<uint8_t> counting_payload(size_t bytes) { return testing::varied_payload(bytes); }

// The speaker counts that a masked 4-bit file makes at a volume.
std::vector<uint8_t> expected_speaker_counts(const std::vector<uint8_t>& payload, unsigned volume) {
  std::vector<uint8_t> counts;
  for (unsigned width : testing::speaker_widths(payload, SCRAMBLE_START_CONVERTED_SB, volume)) {
    // A width of 0 is left out because no count is expected on the port for it.
    if (width != 0) counts.push_back(static_cast<uint8_t>(width));
  }
  return counts;
}

// The low bytes written to 42h while counter 2 is in pulse mode.
std::vector<uint8_t> speaker_counts(const std::vector<PortAccess>& accesses) {
  std::vector<uint8_t> counts;
  // A count is written as a low byte and then a high byte, so every second write is dropped. The
  // toggle is not reset by a control word and so relies on the writes coming in whole pairs.
  bool low_byte_next = true;
  bool pulse_mode = false;
  for (const PortAccess& access : accesses) {
    if (access.kind != PortAccess::Kind::out) continue;
    // In a control word the top two bits select the counter, and binary 10 is counter 2. 0xB0 sets
    // it to mode 0 with the low byte first; any other command for counter 2 ends pulse mode, and
    // counts written after that are ignored.
    if (access.port == 0x43 && (access.value & 0xC0) == 0x80) pulse_mode = access.value == 0xB0;
    if (access.port != 0x42 || !pulse_mode) continue;
    if (low_byte_next) counts.push_back(access.value);
    low_byte_next = !low_byte_next;
  }
  return counts;
}

struct Harness : testing::PlayerHarness {
  // In 0x48 bits 0 and 1 are clear, which are the timer gate and the speaker data line of port
  // 61h. The write may stand anywhere in the log, so the playing flag is checked too.
  bool stopped_as_at_the_end() const {
    const auto& log = platform.accesses;
    return std::find(log.begin(), log.end(), testing::out_access(0x61, 0x48)) != log.end() &&
           system.engine.playing == 0;
  }
};

// The rate shown is the timer's input clock of about 1193182 Hz divided by 80, cut to 14914. The
// 300 bytes hold 600 codes, about 0.04 s, which the console shows as 1 second.
TEST(MainFlow, PlaysASpeakerFileToItsEndAndPutsEverythingBack) {
  Harness harness;
  const std::vector<uint8_t> payload = counting_payload(300);
  harness.platform.add_file("MUSIC.kvs", soundfile(80, SF_CONVERTED_SB, payload));

  EXPECT_EQ(harness.run({"MUSIC", "V9"}), 0);

  EXPECT_EQ(speaker_counts(harness.platform.accesses), expected_speaker_counts(payload, 9));
  EXPECT_TRUE(harness.stopped_as_at_the_end());
  EXPECT_FALSE(harness.platform.files["MUSIC.kvs"].open);
  EXPECT_EQ(harness.platform.live_blocks, 0);
  const std::string& console = harness.platform.console;
  EXPECT_NE(console.find("Building Frequency table (0)...\n\n"
                         "Playing 'MUSIC.kvs' at Volume 9 - Play time is 0 mins, 1 secs\n\n"
                         "File Format: Converted SoundBlaster at a Sampling Frequency of 14914 hz"
                         "\n\nPress ESC anytime to exit\n\n"),
            std::string::npos)
      << console;
  EXPECT_TRUE(console.ends_with("Press ESC anytime to exit\n\n"));
}

TEST(MainFlow, PlaysALargeFileThatWrapsTheRing) {
  Harness harness;
  const std::vector<uint8_t> payload = counting_payload(900'000);
  harness.platform.add_file("BIG.kvs", soundfile(80, SF_CONVERTED_SB, payload));
  // No volume is given, yet the counts expected are those of volume 9, so that is the default in
  // playback. Comparing the whole sequence would reveal a block lost, repeated or out of order
  // where the ring wraps.
  EXPECT_EQ(harness.run({"BIG"}), 0);
  EXPECT_EQ(speaker_counts(harness.platform.accesses), expected_speaker_counts(payload, 9));
}

// The 5000 bytes hold four codes each, 20000 in all, so the natural end lies far beyond the 201
// waits allowed. Esc comes at wait 200, which leaves the player one more wait to notice it.
// Stopping this way is no error, hence status 0.
TEST(MainFlow, EscDuringPlaybackStopsItWithStatusZero) {
  Harness harness;
  harness.platform.add_file("MUSIC.kvs", soundfile(80, SF_NATIVE_2BIT, counting_payload(5000)));
  harness.platform.press_key_at_wait(100, 'a');
  harness.platform.press_key_at_wait(200, 0x1B);

  EXPECT_EQ(harness.run({"MUSIC"}), 0);

  EXPECT_TRUE(harness.stopped_as_at_the_end());
  EXPECT_LE(harness.platform.waits, 201u);
  EXPECT_FALSE(harness.platform.files["MUSIC.kvs"].open);
  EXPECT_EQ(harness.platform.live_blocks, 0);
}

TEST(MainFlow, EscDuringThePrefillEndsTheRunCleanly) {
  Harness harness;
  FakePlatform& platform = harness.platform;
  FakeFile& file =
      platform.add_file("MUSIC.kvs", soundfile(80, SF_NATIVE_DELTA, counting_payload(500000)));
  // The hook presses Esc from inside the third read, while the buffer is still being filled. The
  // wait count of 0 below shows that the play loop never began to wait.
  file.before_read = [&platform](int read_number) {
    if (read_number == 3) {
      platform.key_press(0x1B);
      platform.key_release();
    }
  };

  EXPECT_EQ(harness.run({"MUSIC"}), 0);

  EXPECT_TRUE(harness.system.engine.stopped);
  EXPECT_EQ(harness.system.engine.playing, 0);
  EXPECT_EQ(platform.waits, 0u);
  EXPECT_TRUE(platform.console.ends_with("Press ESC anytime to exit\n\n"));
  EXPECT_FALSE(platform.files["MUSIC.kvs"].open);
  EXPECT_EQ(platform.live_blocks, 0);
}

// The failure must leave no trace: the counts match the full payload only if the retry reads the
// same part again, without a gap or a repeat.
TEST(MainFlow, AFailedReadInThePrefillIsReadAgain) {
  Harness harness;
  const std::vector<uint8_t> payload = counting_payload(450'000);
  FakeFile& file = harness.platform.add_file("MUSIC.kvs", soundfile(80, SF_CONVERTED_SB, payload));
  file.failing_read = 3;
  EXPECT_EQ(harness.run({"MUSIC"}), 0);
  EXPECT_EQ(speaker_counts(harness.platform.accesses), expected_speaker_counts(payload, 9));
}

TEST(MainFlow, AFailedReadDuringPlaybackStopsWithAnError) {
  Harness harness;
  // The payload has to be larger than the prefill, or the play loop would have nothing left to
  // read.
  FakeFile& file = harness.platform.add_file(
      "MUSIC.kvs", soundfile(80, SF_CONVERTED_SB, counting_payload(450'000)));
  file.short_read = 12;  // the first read, ten prefill reads, then the play loop's first
  EXPECT_EQ(harness.run({"MUSIC"}), 1);
  // The message follows the text printed at the start of playback, and the speaker, file and
  // memory must be left as after a normal end.
  EXPECT_TRUE(
      harness.platform.console.ends_with("Press ESC anytime to exit\n\nError reading file!\n"));
  EXPECT_TRUE(harness.stopped_as_at_the_end());
  EXPECT_FALSE(harness.platform.files["MUSIC.kvs"].open);
  EXPECT_EQ(harness.platform.live_blocks, 0);
}

}  // namespace
}  // namespace korvus
