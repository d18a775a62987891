// Whole runs in the front end's order of calls, each wait of the fake being
// one timer tick: what plays must be the file's payload, in order, once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/support/engine_fixture.h"

namespace korvus::testing {
namespace {

constexpr Port DSP = 0x22C;
constexpr uint8_t ESC = 0x1B;

// One file on the fake platform and the engine that plays it. The buffer belongs to this struct
// because the stream keeps working in it for the whole run.
struct Player {
  explicit Player(std::vector<uint8_t> file_bytes, uint16_t device) {
    platform.default_read_value = 0x00;  // the DSP is always ready
    platform.add_file("SONG.kvs", std::move(file_bytes));
    handle = platform.open_file("SONG.kvs");
    system.engine.output_device = device;
  }
  // stream_open, player_install, the prefill with the gate closed, then the
  // play loop until playing clears.
  void play(uint32_t ring_size) {
    // Sized before stream_open receives the pointer; a later resize could move the storage.
    buffer.assign(ring_size, 0);
    const auto length = static_cast<uint32_t>(platform.files["SONG.kvs"].bytes.size());
    ASSERT_EQ(stream_open(system, buffer.data(), ring_size, 1, handle, length, 1), 0);
    ASSERT_EQ(player_install(system), 0);
    // The gate counts from 10 down to 1, values that the tick treats as closed, so these ten pumps
    // fill the ring without moving the play position.
    for (system.engine.play_gate = 10; system.engine.play_gate > 0; --system.engine.play_gate) {
      ASSERT_EQ(stream_pump(system), 0);
    }
    system.engine.volume = 9;
    system.engine.peak_level = system.engine.output_device == OUT_BLASTER ? 31 : 24;
    // A stop during the prefill has already given the vectors back. Setting playing after it would
    // leave the loop below with no engine tick to clear it.
    if (system.engine.stopped) return;
    // playing is set before the gate opens, so a stop from the first open tick cannot be
    // overwritten.
    system.engine.playing = 1;
    system.engine.play_gate = PLAY_GATE_OPEN;
    while (system.engine.playing != 0) ASSERT_EQ(stream_pump(system), 0);
  }
  // The DAC values sent: each byte written to the DSP after a 10h command.
  std::vector<uint8_t> dac_values() const {
    std::vector<uint8_t> values;
    // Tells a data byte from a command of the same value. The writes D1h, 10h, 10h, 10h, 18h give
    // the values 10h and 18h: the second 10h follows a command, so it is data. The pairing relies
    // on the DSP being ready, as a busy one would get a command without its value.
    bool after_command = false;
    for (const PortAccess& access : platform.accesses) {
      if (access.kind != PortAccess::Kind::out || access.port != DSP) continue;
      if (after_command) values.push_back(access.value);
      after_command = !after_command && access.value == 0x10;
    }
    return values;
  }

  FakeSystem fake;
  FakePlatform& platform = fake.platform;
  System& system = fake.system;
  std::vector<uint8_t> buffer;
  FileHandle handle = NO_FILE;
};

// The card's 2-bit values of a payload, four a byte.
std::vector<uint8_t> blaster_2bit_values(const std::vector<uint8_t>& payload) {
  constexpr uint8_t VALUES[4] = {0, 24, 46, 68};
  std::vector<uint8_t> values;
  for (uint8_t byte : payload) {
    // The highest two bits play first: 0x1B is 00 01 10 11 and gives 0, 24, 46, 68.
    for (int shift = 6; shift >= 0; shift -= 2) values.push_back(VALUES[(byte >> shift) & 3]);
  }
  return values;
}

struct RingCase {
  std::string name;
  uint32_t file_length;
  uint32_t ring_size;
};

class PlaybackRings : public ::testing::TestWithParam<RingCase> {};

TEST_P(PlaybackRings, PlayEveryPayloadByteOnceInOrder) {
  const RingCase& row = GetParam();
  const std::vector<uint8_t> payload = counting_bytes(row.file_length - SOUNDFILE_HEADER_BYTES);
  Player player(make_soundfile(80, SF_NATIVE_2BIT, payload), OUT_BLASTER);
  player.play(row.ring_size);
  EXPECT_EQ(player.dac_values(), blaster_2bit_values(payload));
  EXPECT_EQ(player.system.engine.playing, 0);
  EXPECT_EQ(player.system.engine.tick_phase, 0);
  // The file starts at position 1, so its last byte lies at file_length unless that is the ring's
  // size. Length 100 ends at 100 in a ring of 101, but at 0 in a ring of 100. The stop leaves
  // play_pos there instead of moving on.
  EXPECT_EQ(player.system.stream.play_pos, row.file_length % row.ring_size) << "the last byte";
}

// File33 has a single payload byte, and File100Ring100 is the case whose last byte wraps.
INSTANTIATE_TEST_SUITE_P(Playback, PlaybackRings,
                         ::testing::Values(RingCase{"File100Ring101", 100, 101},
                                           RingCase{"File100Ring100", 100, 100},
                                           RingCase{"File65535", 65535, 65536},
                                           RingCase{"File33", 33, 34}),
                         [](const auto& info) { return info.param.name; });

TEST(Playback, LargeFileStreamsThroughTheRing) {
  // Masked 4-bit codes, encoded here from the counter's rule, through a ring
  // that the play loop refills behind the play position.
  constexpr uint32_t RING = 400000;
  constexpr size_t PAYLOAD = 450000;
  std::mt19937 random(11);
  std::vector<uint8_t> codes(2 * PAYLOAD);
  for (uint8_t& code : codes) code = static_cast<uint8_t>(random() & 0x0F);
  std::vector<uint8_t> payload(PAYLOAD);
  // Must be the value player_install stores for this type, or the first nibble and those after it
  // would decode to other codes.
  uint8_t counter = SCRAMBLE_START_CONVERTED_SB;
  for (size_t i = 0; i < codes.size(); ++i) {
    ++counter;
    // The counter is raised before use, and the mask is the XOR of its two nibbles: 11h gives 0
    // and 12h gives 3. XOR undoes itself, so the player gets the code back with the same mask.
    const uint8_t nibble = codes[i] ^ ((counter >> 4) ^ (counter & 0x0F));
    payload[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  Player player(make_soundfile(80, SF_CONVERTED_SB, payload), OUT_BLASTER);
  player.play(RING);

  std::vector<uint8_t> expected;
  for (uint8_t code : codes) expected.push_back(static_cast<uint8_t>(code * 8));
  const std::vector<uint8_t> played = player.dac_values();
  ASSERT_EQ(played.size(), expected.size());
  // A plain bool keeps a failure from printing two lists of 900000 values.
  EXPECT_TRUE(played == expected);
}

TEST(Playback, SpeakerEndsAtTheStopAndPutsThePcBack) {
  // In 0xFF each code is 3, which always sounds; a code of 0 would write nothing and upset the
  // count of 2 * 8 * 40 + 2 = 642 writes.
  const std::vector<uint8_t> payload(40, 0xFF);
  Player player(make_soundfile(80, SF_NATIVE_2BIT, payload), OUT_SPEAKER);
  player.play(73);
  EXPECT_EQ(writes_to(player.platform.accesses, 0x42).size(), 2 * 8 * payload.size() + 2)
      << "a pulse and its high byte for every tick, and the stop's tone";
  EXPECT_EQ(writes_to(player.platform.accesses, 0x61), (std::vector<uint8_t>{0x4B, 0x48}));
  // Without this, the timer comparison below could be met by two empty vectors.
  EXPECT_NE(player.platform.get_vector(TIMER_VECTOR).handler, nullptr);
  EXPECT_EQ(player.platform.get_vector(KEYBOARD_VECTOR), player.system.engine.saved_key_vector);
  EXPECT_EQ(player.platform.get_vector(TIMER_VECTOR), player.system.engine.saved_timer_vector);
}

TEST(Playback, EscStopsAtItsRelease) {
  Player player(make_soundfile(80, SF_NATIVE_2BIT, counting_bytes(5000)), OUT_SPEAKER);
  player.platform.press_key_at_wait(300, 'x');
  player.platform.press_key_at_wait(500, ESC);
  player.play(5033);
  EXPECT_EQ(player.platform.waits, 500u);
  EXPECT_EQ(player.system.engine.playing, 0);
  EXPECT_TRUE(player.platform.keyboard_buffer.empty());
  // Esc acts at wait 500 before that wait's tick, so 499 ticks have played. At eight ticks a byte
  // that is 62 whole bytes, giving position 95.
  EXPECT_EQ(player.system.stream.play_pos, 33u + 499 / 8);
}

TEST(Playback, EscDuringThePrefillLeavesTheEngineStopped) {
  // The file is longer than the ring, so data is still left to read when Esc comes, and more_data
  // being 0 afterwards is the stop's work.
  Player player(make_soundfile(80, SF_NATIVE_2BIT, counting_bytes(450000)), OUT_SPEAKER);
  player.platform.at_call(40, [&player] {
    player.platform.key_press(ESC);
    player.platform.key_release();
  });
  player.play(400000);
  EXPECT_TRUE(player.system.engine.stopped);
  EXPECT_EQ(player.system.engine.playing, 0);
  EXPECT_EQ(player.system.stream.more_data, 0);
  EXPECT_EQ(player.platform.get_vector(TIMER_VECTOR), player.system.engine.saved_timer_vector);
}

}  // namespace
}  // namespace korvus::testing
