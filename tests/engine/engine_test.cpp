/*
 * Runs the player's start, install, stop and abort calls against a fake platform that logs port
 * accesses, each with the interrupt flag at that moment. The Engine struct builds the stream state
 * they need; the tests call player_start, then player_install, then player_stop, and compare the
 * log with sequences from start_accesses, STOP_ACCESSES and with_dsp_command. player_start
 * programs the clock and hooks the keyboard, player_install hooks the timer with an entry chosen
 * by file type and device, and player_stop gives both vectors back. The last tests reach the
 * engine through the hooked keyboard vector.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tick.h"
#include "engine/tick_entry.h"
#include "tests/support/engine_fixture.h"

namespace korvus::testing {
namespace {

constexpr Port DSP = 0x22C;
constexpr uint8_t OLD_PIC_MASK = 0xB8;
constexpr uint8_t ESC = 0x1B;

// A system whose ring holds a soundfile header at position 1, as stream_open
// leaves it before player_start.
struct Engine {
  // With the extra byte in front, the 32-byte header lies at positions 1 to 32 and the payload
  // starts at 33. The stream's pointer and ring size are taken after the insert, which may
  // reallocate the vector and would leave an earlier pointer dangling.
  explicit Engine(uint16_t device, uint8_t divisor = 80, uint8_t divisor_high = 0,
                  uint8_t file_type = SF_CONVERTED_SB)
      : ring(make_soundfile(divisor, file_type, std::vector<uint8_t>(16, 0x55), divisor_high)) {
    ring.insert(ring.begin(), 0);
    system.engine.output_device = device;
    system.stream.buffer = ring.data();
    system.stream.play_pos = 1;
    system.stream.ring_end = system.stream.ring_size = static_cast<Position>(ring.size());
    // The mask read is scripted so that it differs from default_read_value, which the tests use as
    // the DSP status.
    platform.script_reads(0x21, {OLD_PIC_MASK});
    bios_timer = platform.get_vector(TIMER_VECTOR);
    bios_keyboard = platform.get_vector(KEYBOARD_VECTOR);
  }
  // Both lists are cleared together because entry i of one is the interrupt flag at access i of
  // the other.
  void clear_log() {
    platform.accesses.clear();
    platform.interrupts_at_access.clear();
  }

  // The two references below bind to members of fake, so fake must be declared before them.
  FakeSystem fake;
  FakePlatform& platform = fake.platform;
  System& system = fake.system;
  std::vector<uint8_t> ring;
  InterruptVector bios_timer;
  InterruptVector bios_keyboard;
};

// Bit 7 of the status means busy. A busy card is polled 512 times and the command is then dropped
// without a write; a ready card costs one read before the write. Status 0x7F therefore adds two
// accesses and 0xFF adds 512.
std::vector<PortAccess> with_dsp_command(std::vector<PortAccess> accesses, uint8_t status,
                                         uint8_t command) {
  if (status & 0x80) {
    accesses.insert(accesses.end(), 512, in_access(DSP, status));
  } else {
    accesses.push_back(in_access(DSP, status));
    accesses.push_back(out_access(DSP, command));
  }
  return accesses;
}

// The old mask is read before 0xFC replaces it, since the stop has to write it back. Counter 0 at
// port 0x40 gets a single byte here, whereas the stop writes two.
std::vector<PortAccess> start_accesses(uint8_t count) {
  return {in_access(0x21, OLD_PIC_MASK), out_access(0x21, 0xFC), out_access(0x43, 0x16),
          out_access(0x43, 0x56),        out_access(0x41, 0xFF), out_access(0x40, count),
          out_access(0x43, 0xB0),        out_access(0x61, 0x4B)};
}

const std::vector<PortAccess> STOP_ACCESSES = {
    out_access(0x21, OLD_PIC_MASK), out_access(0x43, 0x74), out_access(0x41, 0x12),
    out_access(0x41, 0x00),         out_access(0x43, 0x36), out_access(0x40, 0x00),
    out_access(0x40, 0x00),         out_access(0x43, 0xB6), out_access(0x42, 0x33),
    out_access(0x42, 0x05),         out_access(0x61, 0x48)};
// player_stop's first seven writes come before it enables interrupts.
constexpr size_t STOP_WRITES_DISABLED = 7;

struct DeviceCase {
  std::string name;
  uint16_t device;
  uint8_t dsp_status;
};

class PlayerDevices : public ::testing::TestWithParam<DeviceCase> {};

// The timer vector must still be the BIOS's at the end: player_start takes over the keyboard
// alone.
TEST_P(PlayerDevices, StartWritesItsSequenceWithInterruptsDisabled) {
  const DeviceCase& row = GetParam();
  Engine engine(row.device);
  engine.platform.default_read_value = row.dsp_status;
  player_start(engine.system);

  // The speaker members take two ticks for a sample and the Blaster members one, so the header's
  // divisor 80 is halved to 40 on the speaker to keep the same sample rate.
  const uint8_t count = row.device == OUT_BLASTER ? 80 : 40;
  std::vector<PortAccess> expected = start_accesses(count);
  if (row.device == OUT_BLASTER) expected = with_dsp_command(expected, row.dsp_status, 0xD1);
  EXPECT_EQ(engine.platform.accesses, expected);
  // The DSP command is part of this, so even the 512 polls of a busy card run with interrupts
  // disabled.
  EXPECT_EQ(engine.platform.interrupts_at_access, std::vector<bool>(expected.size(), false));
  EXPECT_TRUE(engine.platform.interrupts_enabled());
  EXPECT_EQ(engine.system.engine.saved_pic_mask, OLD_PIC_MASK);
  EXPECT_EQ(engine.system.stream.play_pos, 33u);
  EXPECT_EQ(engine.system.engine.saved_key_vector, engine.bios_keyboard);
  EXPECT_EQ(engine.platform.get_vector(KEYBOARD_VECTOR), key_handler_vector(engine.system));
  EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR), engine.bios_timer);
}

TEST_P(PlayerDevices, StopPutsEverythingBack) {
  const DeviceCase& row = GetParam();
  Engine engine(row.device);
  engine.platform.default_read_value = row.dsp_status;
  player_start(engine.system);
  ASSERT_EQ(player_install(engine.system), 0);
  engine.system.engine.playing = 1;
  engine.system.stream.more_data = 1;

  // The second pass stops an engine that is already stopped: the port writes must be the same
  // again and the vectors must stay put.
  for (int stop = 0; stop < 2; ++stop) {
    engine.clear_log();
    player_stop(engine.system);
    std::vector<PortAccess> expected = STOP_ACCESSES;
    if (row.device == OUT_BLASTER) expected = with_dsp_command(expected, row.dsp_status, 0xD3);
    EXPECT_EQ(engine.platform.accesses, expected) << "stop " << stop;
    // From index 7 on, the DSP command included, accesses are expected with interrupts enabled.
    std::vector<bool> flags(expected.size(), true);
    std::fill_n(flags.begin(), STOP_WRITES_DISABLED, false);
    EXPECT_EQ(engine.platform.interrupts_at_access, flags);
    EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR), engine.bios_timer);
    EXPECT_EQ(engine.platform.get_vector(KEYBOARD_VECTOR), engine.bios_keyboard);
    EXPECT_EQ(engine.system.engine.playing, 0);
    EXPECT_EQ(engine.system.stream.more_data, 0);
    EXPECT_TRUE(engine.system.engine.stopped);
    // The flag survives the stop, so it does not tell whether the timer vector is still hooked.
    EXPECT_EQ(engine.system.engine.installed, 1);
  }
}

// 0x7F sets all bits but the busy bit, so code that tested the status for zero, or looked at
// another bit, would take this ready card for a busy one.
INSTANTIATE_TEST_SUITE_P(Engine, PlayerDevices,
                         ::testing::Values(DeviceCase{"Speaker", OUT_SPEAKER, 0x00},
                                           DeviceCase{"BlasterReady", OUT_BLASTER, 0x7F},
                                           DeviceCase{"BlasterBusy", OUT_BLASTER, 0xFF}),
                         [](const auto& info) { return info.param.name; });

// tick_reload is 65535 divided by the 16-bit divisor, rounded down, with only the low byte halved
// on the speaker. Bytes 80 and 1 give 256 + 40 = 296, and 65535 / 296 = 221. A dividend of 65536
// would not fit the result for divisor 1 and would give 256 in the last row. The speaker halves 1
// to 0, so that row has no rate either.
TEST(PlayerStart, ClockAndBiosTickFromTheHeader) {
  const struct {
    uint8_t byte0;
    uint8_t byte1;
    uint16_t device;
    uint8_t count;
    uint16_t tick_reload;
  } rows[] = {
      {81, 0, OUT_SPEAKER, 40, 1638}, {81, 0, OUT_BLASTER, 81, 809},
      {80, 1, OUT_SPEAKER, 40, 221},  {80, 0, OUT_SPEAKER, 40, 1638},
      {1, 0, OUT_SPEAKER, 0, 0},      {0, 0, OUT_BLASTER, 0, 0},  // no rate: no division
      {1, 0, OUT_BLASTER, 1, 65535},  {0, 1, OUT_SPEAKER, 0, 255},
  };
  for (const auto& row : rows) {
    Engine engine(row.device, row.byte0, row.byte1, 7);
    engine.platform.default_read_value = 0x00;
    player_start(engine.system);
    // The one-element vector also checks that the header's high byte, which does count in
    // tick_reload, is not written to the counter.
    const std::vector<uint8_t> counter0 = writes_to(engine.platform.accesses, 0x40);
    EXPECT_EQ(counter0, std::vector<uint8_t>{row.count}) << +row.byte0 << "/" << +row.byte1;
    EXPECT_EQ(engine.system.engine.tick_reload, row.tick_reload) << +row.byte0;
    EXPECT_EQ(engine.system.engine.tick_countdown, row.tick_reload);
    EXPECT_EQ(engine.system.engine.divisor, row.byte0) << "unhalved on both devices";
    EXPECT_EQ(engine.system.engine.file_type, 7);
  }
}

// The pass with interrupts disabled catches a call that ends by simply enabling them.
TEST(PlayerStartStop, GiveTheCallersInterruptStateBack) {
  for (bool enabled : {true, false}) {
    Engine engine(OUT_SPEAKER);
    engine.platform.restore_interrupts(enabled);
    player_start(engine.system);
    EXPECT_EQ(engine.platform.interrupts_enabled(), enabled);
    player_stop(engine.system);
    EXPECT_EQ(engine.platform.interrupts_enabled(), enabled);
  }
}

// Type 0 is 4-bit, 2 and 3 are delta, and the other types here are 2-bit. The 2-bit members use no
// mask, so their rows show the counter value from before the install.
TEST(PlayerInstall, HooksTheMemberForTypeAndDevice) {
  const struct {
    uint8_t file_type;
    uint16_t device;
    TickMember member;
    uint8_t scramble_counter;
  } rows[] = {
      {0, OUT_SPEAKER, TickMember::speaker_4bit, SCRAMBLE_START_CONVERTED_SB},
      {1, OUT_BLASTER, TickMember::blaster_2bit, SCRAMBLE_START_CONVERTED_SB},
      {2, OUT_SPEAKER, TickMember::speaker_delta, SCRAMBLE_START_DELTA},
      {3, OUT_BLASTER, TickMember::blaster_delta, SCRAMBLE_START_DELTA},
      {5, OUT_BLASTER, TickMember::blaster_2bit, SCRAMBLE_START_CONVERTED_SB},
      {7, OUT_SPEAKER, TickMember::speaker_2bit, SCRAMBLE_START_CONVERTED_SB},
  };
  for (const auto& row : rows) {
    Engine engine(row.device, 80, 0, row.file_type);
    engine.platform.default_read_value = 0x00;
    player_start(engine.system);
    EXPECT_EQ(player_install(engine.system), 0);
    EXPECT_EQ(engine.system.engine.tick_member, row.member) << +row.file_type;
    EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR),
              tick_handler_vector(engine.system, row.member));
    EXPECT_EQ(engine.system.engine.saved_timer_vector, engine.bios_timer);
    EXPECT_EQ(engine.system.engine.scramble_counter, row.scramble_counter) << +row.file_type;
    EXPECT_EQ(engine.system.engine.installed, 1);
  }
}

// The host's 0x3C replaces the starting value of both masked kinds, 4-bit and delta. Native 2-bit
// and the unknown type 9 must not receive it.
TEST(PlayerInstall, StoresTheHostsStartingValueForTheMaskedTypesOnly) {
  const struct {
    uint8_t file_type;
    uint8_t scramble_counter;
  } rows[] = {
      {SF_CONVERTED_SB, 0x3C},          {SF_NATIVE_DELTA, 0x3C},
      {SF_CONVERTED_PAS, 0x3C},         {SF_NATIVE_2BIT, SCRAMBLE_START_CONVERTED_SB},
      {9, SCRAMBLE_START_CONVERTED_SB},
  };
  for (const auto& row : rows) {
    Engine engine(OUT_SPEAKER, 80, 0, row.file_type);
    engine.system.engine.chosen_scramble_start = 0x3C;
    player_start(engine.system);
    ASSERT_EQ(player_install(engine.system), 0);
    EXPECT_EQ(engine.system.engine.scramble_counter, row.scramble_counter) << +row.file_type;
  }
}

TEST(PlayerInstall, HooksTheEntryThatTheSystemMakes) {
  Engine engine(OUT_BLASTER, 80, 0, SF_NATIVE_DELTA);
  engine.system.tick_vector_for = &tick_handler_vector_for<FakePlatform>;
  engine.platform.default_read_value = 0x00;
  player_start(engine.system);
  ASSERT_EQ(player_install(engine.system), 0);
  EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR),
            tick_handler_vector_for<FakePlatform>(engine.system, TickMember::blaster_delta));
  // Shows that the two makers give different vectors; without this the check above could pass with
  // the generic entry hooked.
  EXPECT_NE(engine.platform.get_vector(TIMER_VECTOR),
            tick_handler_vector(engine.system, TickMember::blaster_delta));
}

TEST(PlayerInstall, SecondInstallChangesNothing) {
  Engine engine(OUT_SPEAKER, 80, 0, SF_NATIVE_DELTA);
  player_start(engine.system);
  ASSERT_EQ(player_install(engine.system), 0);
  const InterruptVector installed = engine.platform.get_vector(TIMER_VECTOR);
  // Both values are changed so that a repeated setup would show: it would overwrite 0x42 and pick
  // speaker_4bit for the new type.
  engine.system.engine.scramble_counter = 0x42;
  engine.system.engine.file_type = SF_CONVERTED_SB;
  EXPECT_EQ(player_install(engine.system), 1);
  EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR), installed);
  EXPECT_EQ(engine.system.engine.scramble_counter, 0x42);
  EXPECT_EQ(engine.system.engine.tick_member, TickMember::speaker_delta);
}

// The refusal, result 2, comes before the first counted platform call. By then player_start has
// hooked the keyboard, so the abort has that vector to put back, while the timer vector was not
// saved and must be left alone.
TEST(PlayerInstall, OldProcessorChangesNothingAndItsAbortKeepsVector8) {
  Engine engine(OUT_SPEAKER, 80, 0, SF_NATIVE_DELTA);
  player_start(engine.system);
  engine.platform.is_286_or_later = false;
  const uint64_t calls = engine.platform.calls;
  EXPECT_EQ(player_install(engine.system), 2);
  EXPECT_EQ(engine.platform.calls, calls);
  EXPECT_EQ(engine.system.engine.installed, 0);
  EXPECT_EQ(engine.system.engine.scramble_counter, SCRAMBLE_START_CONVERTED_SB);
  player_abort(engine.system);
  EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR), engine.bios_timer);
  EXPECT_EQ(engine.platform.get_vector(KEYBOARD_VECTOR), engine.bios_keyboard);
}

// With no vector saved yet, a restore would install an empty one. The call count equals the number
// of port writes, which leaves no room for a vector call.
TEST(PlayerStop, BeforeStartWritesNoVector) {
  Engine engine(OUT_SPEAKER);
  const uint64_t calls = engine.platform.calls;
  player_stop(engine.system);
  EXPECT_EQ(engine.platform.calls - calls, STOP_ACCESSES.size()) << "port writes only";
}

TEST(KeyHandler, EscIsTakenAtTheReleaseAndStops) {
  Engine engine(OUT_SPEAKER);
  player_start(engine.system);
  ASSERT_EQ(player_install(engine.system), 0);
  engine.system.engine.playing = 1;

  engine.platform.key_press(ESC);
  EXPECT_EQ(engine.system.engine.playing, 1) << "the press only fills the buffer";
  EXPECT_EQ(engine.platform.keyboard_buffer.size(), 1u);
  // The release makes the hooked handler take the key out of the buffer and, for Esc, run the stop
  // from within the interrupt.
  engine.platform.key_release();
  EXPECT_EQ(engine.system.engine.playing, 0);
  EXPECT_TRUE(engine.platform.keyboard_buffer.empty());
  EXPECT_EQ(engine.platform.get_vector(KEYBOARD_VECTOR), engine.bios_keyboard);
  EXPECT_EQ(engine.platform.get_vector(TIMER_VECTOR), engine.bios_timer);
}

TEST(KeyHandler, OtherKeysAreTakenAndDropped) {
  Engine engine(OUT_SPEAKER);
  player_start(engine.system);
  engine.system.engine.playing = 1;
  // 0x1C is one above Esc's 0x1B, so an inexact comparison would stop playback here.
  for (uint8_t key : {uint8_t{'a'}, uint8_t{0x0D}, uint8_t{0x1C}, uint8_t{' '}}) {
    engine.platform.key_press(key);
    engine.platform.key_release();
    EXPECT_TRUE(engine.platform.keyboard_buffer.empty()) << +key;
  }
  EXPECT_EQ(engine.system.engine.playing, 1);
  EXPECT_FALSE(engine.system.engine.stopped);
}

}  // namespace
}  // namespace korvus::testing
