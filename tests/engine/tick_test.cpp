/*
 * Tests the tick's pure part: run_tick takes the engine state, the stream state and the ring,
 * changes the two states and returns the effects for the caller to carry out, so no platform is
 * needed here. TickBench keeps that state and reduces a tick to the output of its member's device.
 * The tests cover the values of the six members, the ticks spent on a byte, the closed gate, the
 * BIOS tick countdown, and the wrap and stop at a byte's end. The last one checks the choice of
 * member by type and device.
 */
#include "engine/tick.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "stream/stream.h"

namespace korvus {
namespace {

using Output = std::optional<uint8_t>;
// Means that the tick gives the device nothing, which differs from a value of 0: the card is sent
// its zeros.
constexpr Output NONE = std::nullopt;

bool on_speaker(TickMember member) {
  return member == TickMember::speaker_4bit || member == TickMember::speaker_2bit ||
         member == TickMember::speaker_delta;
}

// One member playing a small ring with the gate open.
struct TickBench {
  explicit TickBench(TickMember member, std::vector<uint8_t> bytes) : ring(std::move(bytes)) {
    engine.tick_member = member;
    engine.play_gate = PLAY_GATE_OPEN;
    engine.volume = 9;
    // Long enough that no BIOS tick falls into the short runs.
    engine.tick_reload = engine.tick_countdown = 1000;
    stream.ring_end = static_cast<Position>(ring.size());
    stream.ring_size = stream.ring_end;
  }
  // The device's output of the next tick; the other device's must stay unset.
  Output tick() {
    const TickEffects effects = run_tick(engine, stream, ring.data());
    const bool speaker = on_speaker(engine.tick_member);
    // An EXPECT reports the failure but lets the tick's value through, so the caller's comparison
    // still runs.
    EXPECT_FALSE(speaker ? effects.dac_value.has_value() : effects.speaker_count.has_value());
    return speaker ? effects.speaker_count : effects.dac_value;
  }

  EngineState engine;
  StreamState stream;
  std::vector<uint8_t> ring;
};

// The length of outputs decides how many ticks are run, so a row may cover just the first nibble.
struct ValueCase {
  std::string name;
  TickMember member;
  uint16_t volume;
  uint8_t peak_level;
  uint8_t delta_level;
  uint8_t byte;
  std::vector<Output> outputs;  // one per tick from tick_phase 0
};

class TickValues : public ::testing::TestWithParam<ValueCase> {};

// The mask counter starts at 10h, so the high nibble is unmasked (11h gives
// mask 0) and the low nibble is masked with 3 (12h).
constexpr uint8_t COUNTER_FOR_CLEAR_HIGH_NIBBLE = 0x10;

TEST_P(TickValues, MatchTheMembersTable) {
  const ValueCase& row = GetParam();
  // The second byte gives the play position somewhere to go when a row runs through the whole
  // first byte.
  TickBench bench(row.member, {row.byte, 0x00});
  bench.engine.volume = row.volume;
  bench.engine.peak_level = row.peak_level;
  bench.engine.delta_level = row.delta_level;
  bench.engine.scramble_counter = COUNTER_FOR_CLEAR_HIGH_NIBBLE;
  std::vector<Output> outputs;
  for (size_t i = 0; i < row.outputs.size(); ++i) outputs.push_back(bench.tick());
  EXPECT_EQ(outputs, row.outputs);
}

using M = TickMember;
// The 4-bit speaker count is code + volume * (code >> 1): code 15 gives 15 + 9 * 7 = 78, or 22 at
// volume 1. The card gets code * 8 and ignores the volume. Delta members change a level on each
// tick and send it times 2 to the speaker, times 4 to the card: from 16, code 9 gives 17 and 18,
// so 34 and 36. A raised level is held to the peak, but a lowered one may stay above it, as 15 and
// 14 do with peak 8.
INSTANTIATE_TEST_SUITE_P(
    Tick, TickValues,
    ::testing::Values(
        ValueCase{"Speaker4bitZeroIsSilent", M::speaker_4bit, 9, 0, 16, 0x00, {NONE, NONE}},
        ValueCase{"Speaker4bitCode1", M::speaker_4bit, 9, 0, 16, 0x10, {1, 1}},
        ValueCase{"Speaker4bitCode2", M::speaker_4bit, 9, 0, 16, 0x20, {11, 11}},
        ValueCase{"Speaker4bitCode15", M::speaker_4bit, 9, 0, 16, 0xF0, {78, 78}},
        ValueCase{"Speaker4bitVolume1", M::speaker_4bit, 1, 0, 16, 0xF0, {22, 22}},
        ValueCase{"Speaker4bitLowNibbleMasked",
                  M::speaker_4bit,
                  9,
                  0,
                  16,
                  0x03,
                  {NONE, NONE, NONE, NONE}},
        ValueCase{"Speaker2bitVolume9",
                  M::speaker_2bit,
                  9,
                  0,
                  16,
                  0x1B,
                  {NONE, NONE, 12, 12, 23, 23, 34, 34}},
        ValueCase{"Speaker2bitVolume1",
                  M::speaker_2bit,
                  1,
                  0,
                  16,
                  0x1B,
                  {NONE, NONE, 4, 4, 7, 7, 10, 10}},
        ValueCase{"SpeakerDeltaCode15", M::speaker_delta, 9, 24, 16, 0xF0, {48, 48}},
        ValueCase{"SpeakerDeltaCode0", M::speaker_delta, 9, 24, 16, 0x00, {12, 2}},
        ValueCase{"SpeakerDeltaCode9", M::speaker_delta, 9, 24, 16, 0x90, {34, 36}},
        ValueCase{"SpeakerDeltaLowPeakLowers", M::speaker_delta, 2, 8, 16, 0x60, {30, 28}},
        ValueCase{"SpeakerDeltaLowPeakClamps", M::speaker_delta, 2, 8, 16, 0x80, {16, 16}},
        ValueCase{"Blaster4bitBothNibbles", M::blaster_4bit, 9, 0, 16, 0xF0, {120, 24}},
        ValueCase{"Blaster4bitZeroIsSent", M::blaster_4bit, 9, 0, 16, 0x03, {0, 0}},
        ValueCase{"Blaster2bitVolume1", M::blaster_2bit, 1, 0, 16, 0x1B, {0, 24, 46, 68}},
        ValueCase{"Blaster2bitNoVolume", M::blaster_2bit, NO_VOLUME, 0, 16, 0x1B, {0, 24, 46, 68}},
        ValueCase{"BlasterDeltaCode15", M::blaster_delta, 9, 31, 16, 0xF3, {104, 64}},
        ValueCase{"BlasterDeltaCode0", M::blaster_delta, 9, 31, 16, 0x03, {24, 4}},
        ValueCase{"BlasterDeltaAtPeak", M::blaster_delta, 9, 31, 31, 0xF0, {124, 108}}),
    [](const auto& info) { return info.param.name; });

// The speaker members need twice the ticks of their Blaster counterparts, because they repeat each
// code for a second tick.
TEST(Tick, EachMemberAdvancesAfterItsTicksPerByte) {
  const struct {
    TickMember member;
    int ticks;
  } rows[] = {{M::speaker_4bit, 4}, {M::speaker_2bit, 8}, {M::speaker_delta, 4},
              {M::blaster_4bit, 2}, {M::blaster_2bit, 4}, {M::blaster_delta, 2}};
  for (const auto& row : rows) {
    TickBench bench(row.member, std::vector<uint8_t>(8, 0x5A));
    // Starting away from 0 tells an advance by one from a reset.
    bench.stream.play_pos = 3;
    for (int tick = 1; tick < row.ticks; ++tick) {
      bench.tick();
      EXPECT_EQ(bench.stream.play_pos, 3u) << static_cast<int>(row.member);
    }
    bench.tick();
    EXPECT_EQ(bench.stream.play_pos, 4u) << static_cast<int>(row.member);
    EXPECT_EQ(bench.engine.tick_phase, 0);
  }
}

// The speaker ticks twice for each tick of the card, yet both mask counters must end equal, so the
// speaker may raise its counter only once per nibble.
TEST(Tick, BothDevicesDecodeTheSameMaskedCodes) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(64);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  TickBench speaker(M::speaker_4bit, bytes);
  TickBench blaster(M::blaster_4bit, bytes);
  // One nibble short of the end, so 127 are decoded and the play position does not wrap.
  for (size_t nibble = 0; nibble < 2 * bytes.size() - 1; ++nibble) {
    // Dividing by 8 undoes the card's scaling and gives the unmasked code, from which the
    // speaker's count at volume 9 follows.
    const uint8_t code = *blaster.tick() / 8;
    const Output expected = code == 0 ? NONE : Output(code + 9 * (code >> 1));
    EXPECT_EQ(speaker.tick(), expected) << nibble;
    EXPECT_EQ(speaker.tick(), expected) << nibble;
  }
  EXPECT_EQ(speaker.engine.scramble_counter, blaster.engine.scramble_counter);
  EXPECT_EQ(speaker.engine.scramble_counter,
            static_cast<uint8_t>(SCRAMBLE_START_CONVERTED_SB + 2 * bytes.size() - 1));
}

// A closed gate must leave phase, mask counter and delta level untouched; otherwise the prefill
// would put the decoder out of step with the first payload byte. The countdown still runs, so that
// the BIOS clock keeps time.
TEST(Tick, ClosedGateOnlyCountsDown) {
  for (TickMember member : {M::speaker_4bit, M::speaker_2bit, M::speaker_delta, M::blaster_4bit,
                            M::blaster_2bit, M::blaster_delta}) {
    // Values on both sides of the prefill's range are tried, as the gate is open at one value and
    // not from a limit upward.
    for (uint16_t gate : {uint16_t{10}, uint16_t{0}, uint16_t{98}}) {
      TickBench bench(member, {0xF0, 0x0F});
      bench.engine.play_gate = gate;
      const EngineState before = bench.engine;
      const TickEffects effects = run_tick(bench.engine, bench.stream, bench.ring.data());
      EXPECT_FALSE(effects.speaker_count || effects.dac_value || effects.stop || effects.bios_tick);
      EXPECT_EQ(bench.engine.tick_phase, before.tick_phase);
      EXPECT_EQ(bench.engine.scramble_counter, before.scramble_counter);
      EXPECT_EQ(bench.engine.delta_level, before.delta_level);
      EXPECT_EQ(bench.engine.tick_countdown, before.tick_countdown - 1);
      EXPECT_EQ(bench.stream.play_pos, 0u);
    }
  }
}

TEST(Tick, BiosTickEveryReloadTicksGateOpenOrClosed) {
  TickBench bench(M::blaster_2bit, std::vector<uint8_t>(16, 0));
  bench.engine.tick_reload = bench.engine.tick_countdown = 819;
  std::vector<int> bios_ticks;
  for (int tick = 1; tick <= 3 * 819; ++tick) {
    // Two ticks of three are closed. A countdown that ran with the gate open alone would reach its
    // first BIOS tick at 2457 instead of 819.
    bench.engine.play_gate = tick % 3 == 0 ? PLAY_GATE_OPEN : 5;
    if (run_tick(bench.engine, bench.stream, bench.ring.data()).bios_tick) {
      bios_ticks.push_back(tick);
    }
  }
  EXPECT_EQ(bios_ticks, (std::vector<int>{819, 1638, 2457}));
}

// The tick works out the next position, wraps it from ring_end to ring_start, and only then
// compares it with stop_pos. From 7 the next position is 8, which wraps to 0, so a stop at 0 is
// met. A stop leaves play_pos on the byte just played but still resets the phase.
TEST(Tick, RingWrapAndStop) {
  const struct {
    std::string name;
    Position ring_start;
    Position ring_end;
    Position play_pos;
    Position stop_pos;
    Position play_pos_after;
    bool stop;
  } rows[] = {
      {"Advances", 0, 8, 3, NO_POSITION, 4, false},
      {"LastByteWrapsToStart", 0, 8, 7, NO_POSITION, 0, false},
      {"WrapsToANonZeroStart", 2, 8, 7, NO_POSITION, 2, false},
      {"StopsBeforeTheStopPosition", 0, 8, 3, 4, 3, true},
      {"StopAtRingStartMetRightAfterTheWrap", 0, 8, 7, 0, 7, true},
  };
  for (const auto& row : rows) {
    TickBench bench(M::blaster_4bit, std::vector<uint8_t>(8, 0x77));
    bench.stream.ring_start = row.ring_start;
    bench.stream.ring_end = row.ring_end;
    bench.stream.play_pos = row.play_pos;
    bench.stream.stop_pos = row.stop_pos;
    // blaster_4bit takes two ticks for a byte, so the first must not stop even when the byte is
    // the last.
    EXPECT_FALSE(run_tick(bench.engine, bench.stream, bench.ring.data()).stop) << row.name;
    EXPECT_EQ(run_tick(bench.engine, bench.stream, bench.ring.data()).stop, row.stop) << row.name;
    EXPECT_EQ(bench.stream.play_pos, row.play_pos_after) << row.name;
    EXPECT_EQ(bench.engine.tick_phase, 0) << row.name;
  }
}

// Types other than 0, 2 and 3 fall to the 2-bit members. Only the low byte counts: 0x0102 is
// treated as type 2 and gives delta.
TEST(TickMemberFor, FollowsTypeAndDevice) {
  const struct {
    uint16_t file_type;
    TickMember speaker;
    TickMember blaster;
  } rows[] = {{0, M::speaker_4bit, M::blaster_4bit},       {1, M::speaker_2bit, M::blaster_2bit},
              {2, M::speaker_delta, M::blaster_delta},     {3, M::speaker_delta, M::blaster_delta},
              {4, M::speaker_2bit, M::blaster_2bit},       {5, M::speaker_2bit, M::blaster_2bit},
              {7, M::speaker_2bit, M::blaster_2bit},       {255, M::speaker_2bit, M::blaster_2bit},
              {0x0102, M::speaker_delta, M::blaster_delta}};
  for (const auto& row : rows) {
    EXPECT_EQ(tick_member_for(row.file_type, OUT_SPEAKER), row.speaker) << row.file_type;
    EXPECT_EQ(tick_member_for(row.file_type, OUT_BLASTER), row.blaster) << row.file_type;
  }
}

}  // namespace
}  // namespace korvus
