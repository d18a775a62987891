/*
 * Calls the timer interrupt's entry through the fake platform's vector and checks what it does
 * with the result of a tick: the port writes, the BIOS count, the stop and the closing end of
 * interrupt. EntryBench sets up an engine in mid-play and hooks the entry, and tick raises the
 * interrupt once. Output goes to the device first and the end of interrupt is the last access,
 * even when the DSP is busy or the tick ends playback.
 */
#include "engine/tick_entry.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tick.h"
#include "tests/support/engine_fixture.h"

namespace korvus::testing {
namespace {

constexpr Port DSP = 0x22C;
const PortAccess EOI = out_access(0x20, 0x20);

// Serves as a recognizable address for the vector comparison; its body does not run.
void earlier_timer_handler(void*) {}

using VectorMaker = InterruptVector (*)(System&, TickMember);

// A system whose stream plays a small buffer with the gate open; the entry,
// made by `make` (the generic one by default), is called as the timer
// interrupt.
struct EntryBench {
  EntryBench(TickMember member, std::vector<uint8_t> bytes, VectorMaker make = &tick_handler_vector)
      : ring(std::move(bytes)) {
    EngineState& engine = fake.system.engine;
    engine.tick_member = member;
    engine.play_gate = PLAY_GATE_OPEN;
    engine.volume = 9;
    engine.peak_level = 31;
    engine.scramble_counter = 0x10;  // the first nibble is unmasked
    // At 1000 ticks the countdown stays clear of these short tests, so no BIOS tick occurs unless
    // a test sets it lower.
    engine.tick_reload = engine.tick_countdown = 1000;
    StreamState& stream = fake.system.stream;
    stream.buffer = ring.data();
    stream.ring_end = stream.ring_size = static_cast<Position>(ring.size());
    fake.platform.set_vector(TIMER_VECTOR, make(fake.system, member));
    // Clearing comes after the hook, so the log holds the ticks' accesses alone.
    fake.platform.accesses.clear();
    fake.platform.interrupts_at_access.clear();
  }
  void tick() { fake.platform.raise_interrupt(TIMER_VECTOR); }

  FakeSystem fake;
  std::vector<uint8_t> ring;
};

// A speaker count goes out as low byte, then high byte; a silent code writes no count. On the card
// the value 0 is still sent, and the status is read between the 10h command and the value, not
// before the command. Code 15 gives 15 * 8 = 120. The speaker rows use a busy status to show that
// they don't depend on the DSP.
TEST(TickEntry, CarriesOutTheEffectsInOrder) {
  const struct {
    TickMember member;
    uint8_t byte;
    uint8_t dsp_status;
    std::vector<PortAccess> accesses;
  } rows[] = {
      {TickMember::speaker_4bit, 0x20, 0xFF, {out_access(0x42, 11), out_access(0x42, 0), EOI}},
      {TickMember::speaker_4bit, 0x00, 0xFF, {EOI}},
      {TickMember::speaker_delta, 0x00, 0xFF, {out_access(0x42, 12), out_access(0x42, 0), EOI}},
      {TickMember::blaster_4bit,
       0xF0,
       0x7F,
       {out_access(DSP, 0x10), in_access(DSP, 0x7F), out_access(DSP, 120), EOI}},
      {TickMember::blaster_2bit,
       0x00,
       0x00,
       {out_access(DSP, 0x10), in_access(DSP, 0x00), out_access(DSP, 0), EOI}},
  };
  // The generic entries, and those made for the hardware's own type, which
  // call it without its interface.
  for (const VectorMaker make :
       {VectorMaker{&tick_handler_vector}, VectorMaker{&tick_handler_vector_for<FakePlatform>}}) {
    for (const auto& row : rows) {
      EntryBench bench(row.member, {row.byte, 0}, make);
      bench.fake.platform.default_read_value = row.dsp_status;
      bench.tick();
      EXPECT_EQ(bench.fake.platform.accesses, row.accesses) << static_cast<int>(row.member);
    }
  }
}

TEST(TickEntry, BusyDspDropsTheSampleAndPlaybackGoesOn) {
  EntryBench bench(TickMember::blaster_4bit, {0xF0, 0x00});
  bench.fake.platform.default_read_value = 0x80;
  bench.tick();
  std::vector<PortAccess> expected = {out_access(DSP, 0x10)};
  expected.insert(expected.end(), 512, in_access(DSP, 0x80));
  expected.push_back(EOI);
  EXPECT_EQ(bench.fake.platform.accesses, expected);
  // The dropped sample is not tried again: the phase has moved on, so the next tick plays the low
  // nibble. That is 0 masked with 3, code 3, hence the 24 below.
  EXPECT_EQ(bench.fake.system.engine.tick_phase, 1);

  bench.fake.platform.accesses.clear();
  bench.fake.platform.default_read_value = 0x00;
  bench.tick();
  EXPECT_EQ(writes_to(bench.fake.platform.accesses, DSP), (std::vector<uint8_t>{0x10, 24}));
  EXPECT_EQ(bench.fake.system.stream.play_pos, 1u);
}

TEST(TickEntry, BiosWordWrapsAlone) {
  EntryBench bench(TickMember::speaker_2bit, {0x00, 0x00});
  // A gate of 3 is closed, so the BIOS count has to advance without any sound output.
  bench.fake.system.engine.play_gate = 3;
  bench.fake.system.engine.tick_countdown = 1;
  bench.fake.system.engine.tick_reload = 1638;
  bench.fake.platform.set_bios_tick_count(0xFFFF);
  bench.tick();
  EXPECT_EQ(bench.fake.platform.bios_tick_count(), 0x0000);
  EXPECT_EQ(bench.fake.system.engine.tick_countdown, 1638);
  EXPECT_EQ(bench.fake.platform.accesses, std::vector<PortAccess>{EOI});
  // The countdown has just been reloaded with 1638, so this tick must leave the count alone.
  bench.tick();
  EXPECT_EQ(bench.fake.platform.bios_tick_count(), 0x0000);
}

TEST(TickEntry, LastByteStopsInsideTheTickBeforeTheEndOfInterrupt) {
  EntryBench bench(TickMember::speaker_4bit, {0x10, 0x00, 0x00});
  FakePlatform& platform = bench.fake.platform;
  const InterruptVector earlier = {&earlier_timer_handler, nullptr};
  bench.fake.system.engine.saved_timer_vector = earlier;
  // The stop restores the saved vector only when this flag says that there is one.
  bench.fake.system.engine.timer_vector_saved = true;
  bench.fake.system.engine.playing = 1;
  // The byte at 0 is the last one, and speaker_4bit spends four ticks on it, so the fourth tick
  // stops.
  bench.fake.system.stream.stop_pos = 1;
  for (int tick = 0; tick < 4; ++tick) bench.tick();

  EXPECT_EQ(bench.fake.system.engine.playing, 0);
  // The position stays on the last byte played.
  EXPECT_EQ(bench.fake.system.stream.play_pos, 0u);
  EXPECT_EQ(platform.get_vector(TIMER_VECTOR), earlier);
  const auto& accesses = platform.accesses;
  ASSERT_GE(accesses.size(), 2u);
  EXPECT_EQ(accesses[accesses.size() - 2], out_access(0x61, 0x48)) << "the stop's last write";
  EXPECT_EQ(accesses.back(), EOI);
  EXPECT_FALSE(platform.interrupts_at_access.back()) << "the tick ends with interrupts disabled";
}

}  // namespace
}  // namespace korvus::testing
