/*
 * Drives the emulated PC board as software on it would: port writes program the timer, interrupt
 * controller, speaker and sound card, and waits let virtual time pass until an interrupt is
 * delivered or an idle step ends. Port accesses take virtual time too, so the tests read pc.now()
 * right beside the access they measure. Handlers set on the interrupt vectors record when they
 * ran, and a capturing sink collects speaker and DAC changes, which are complete only after
 * flush(). A timer test sets its vector before it opens the mask and programs the counter, so that
 * no tick reaches the BIOS handler first.
 */
#include "pc/virtual_pc.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "tests/pc/board_helpers.h"

namespace korvus::pc {
namespace {

using testing::CapturingSink;
using testing::clocks;
using testing::Recorder;
using testing::wait_for_calls;

// Bounds the waits in virtual time, so a test whose interrupt never comes fails instead of looping
// forever. Four of the longest periods, 4 * 65536 clocks, take about 0.22 seconds and fit easily.
constexpr timeline::VirtualTime LIMIT = 20 * timeline::UNITS_PER_SECOND;

// --- Timer interrupts -------------------------------------------------------

struct PeriodCase {
  std::string name;
  // The control word also fixes how many count bytes must follow: 0x16 and 0x14 take the low byte
  // alone, 0x36 takes low then high.
  uint8_t control = 0;
  std::vector<uint8_t> count_bytes;
  // In timer clocks. A programmed count of 0 gives the longest period, 65536.
  uint64_t period_clocks = 0;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
  // instead of its raw bytes.
  friend void PrintTo(const PeriodCase& row, std::ostream* out) { *out << row.name; }
};

class TimerPeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriodTest, RaisesIrq0AtEveryTerminalCount) {
  const PeriodCase& row = GetParam();
  VirtualPc pc;
  Recorder timer(pc);
  pc.set_vector(TIMER_VECTOR, timer.vector());
  pc.out(0x21, 0xFE);
  pc.out(0x43, row.control);
  for (const uint8_t byte : row.count_bytes) pc.out(0x40, byte);
  // An access moves the time on by one bus cycle, so the last count byte went out one cycle before
  // now. The counter's load is reckoned from that moment.
  const timeline::VirtualTime last_write = pc.now() - timeline::BUS_CYCLE_UNITS;

  wait_for_calls(pc, timer, 4, LIMIT);
  ASSERT_EQ(timer.times.size(), 4u);
  // Loaded on the clock after the write, the first rise a period later.
  EXPECT_EQ(timer.times[0], clocks(timeline::whole_clocks(last_write) + 1 + row.period_clocks));
  for (size_t i = 1; i < timer.times.size(); ++i) {
    EXPECT_EQ(timer.times[i] - timer.times[i - 1], clocks(row.period_clocks));
  }
  // The handler is entered with interrupts disabled, as on the real processor, and the flag is
  // back on once the wait returns.
  EXPECT_EQ(timer.interrupts_were_enabled, std::vector<bool>(4, false));
  EXPECT_TRUE(pc.interrupts_enabled());
  // The counter stands as stepping it through every tick leaves it: high
  // since the last rise, the next one a period after it.
  const PitCounter& counter = pc.timer().counter(0);
  EXPECT_TRUE(counter.output());
  EXPECT_EQ(counter.next_rise(), timer.times[3] + clocks(row.period_clocks));
}

// The square wave rows split their count into equal halves, 40 into 20 high and 20 low. The rate40
// row must give the same 40-clock period in the rate generator mode, where only the shape of the
// output differs.
INSTANTIATE_TEST_SUITE_P(Counts, TimerPeriodTest,
                         ::testing::Values(PeriodCase{"count40", 0x16, {40}, 40},
                                           PeriodCase{"count80", 0x16, {80}, 80},
                                           PeriodCase{"count0", 0x36, {0, 0}, 65536},
                                           PeriodCase{"rate40", 0x14, {40}, 40}),
                         [](const auto& info) { return info.param.name; });

// A count written without a new control word does not cut the running half cycle short. The first
// interval is therefore mixed: 20 clocks high from the old count and 40 low from the new one, 60
// in all.
TEST(VirtualPcTest, TheRateFollowsANewCountAtTheNextHalfCycle) {
  VirtualPc pc;
  Recorder timer(pc);
  pc.set_vector(TIMER_VECTOR, timer.vector());
  pc.out(0x21, 0xFE);
  pc.out(0x43, 0x16);
  pc.out(0x40, 40);
  wait_for_calls(pc, timer, 1, LIMIT);
  pc.out(0x40, 80);  // in the high half that began at the first interrupt
  wait_for_calls(pc, timer, 4, LIMIT);
  ASSERT_EQ(timer.times.size(), 4u);
  // The high half of 20 clocks ends, then halves of 40.
  EXPECT_EQ(timer.times[1] - timer.times[0], clocks(60));
  EXPECT_EQ(timer.times[2] - timer.times[1], clocks(80));
  EXPECT_EQ(timer.times[3] - timer.times[2], clocks(80));
}

// --- Masking, in service, interrupt flag ------------------------------------

struct PassCase {
  std::string name;
  uint8_t mask = 0;
  bool interrupts_enabled = true;
  bool handler_ends_interrupt = true;
  size_t calls = 0;       // in five waits
  size_t idle_waits = 0;  // waits that found nothing to deliver
  friend void PrintTo(const PassCase& row, std::ostream* out) { *out << row.name; }
};

class InterruptPassTest : public ::testing::TestWithParam<PassCase> {};

TEST_P(InterruptPassTest, DeliversOnlyAllowedLinesAndNeverHangs) {
  const PassCase& row = GetParam();
  VirtualPc pc;
  Recorder timer(pc, row.handler_ends_interrupt);
  pc.set_vector(TIMER_VECTOR, timer.vector());
  pc.out(0x21, row.mask);
  pc.out(0x43, 0x36);
  pc.out(0x40, 0xE8);  // 1000 clocks, less than an idle step
  pc.out(0x40, 0x03);
  // Set last, so the flag under test is the one in force when the first wait begins.
  pc.restore_interrupts(row.interrupts_enabled);

  size_t idle_waits = 0;
  for (int wait = 0; wait < 5; ++wait) {
    const timeline::VirtualTime before = pc.now();
    const size_t calls = timer.times.size();
    pc.wait_for_interrupt();
    if (timer.times.size() == calls) {
      ++idle_waits;
      // A wait with nothing to deliver returns after exactly one idle step. With a period of 1000
      // clocks at least one terminal count falls inside that step, so it is the mask, the flag or
      // the line in service that stopped it.
      EXPECT_EQ(pc.now() - before, IDLE_STEP_UNITS);
    }
  }
  EXPECT_EQ(timer.times.size(), row.calls);
  EXPECT_EQ(idle_waits, row.idle_waits);
}

// The rows close one gate each: the mask bit, the processor's flag, or the in-service bit. In the
// last row the first wait delivers its tick and the other four idle, hence 1 call and 4 idle
// waits.
INSTANTIATE_TEST_SUITE_P(Lines, InterruptPassTest,
                         ::testing::Values(PassCase{"open", 0xFE, true, true, 5, 0},
                                           PassCase{"masked", 0xFF, true, true, 0, 5},
                                           PassCase{"interrupts_disabled", 0xFE, false, true, 0, 5},
                                           PassCase{"in_service_until_its_end", 0xFE, true, false,
                                                    1, 4}),
                         [](const auto& info) { return info.param.name; });

// A tick handler that takes longer than the period: the rise it lets pass
// is latched as a request, as the controller shows it, and delivered at the
// next wait without waiting for a later rise.
TEST(VirtualPcTest, ARiseDuringALongHandlerIsTakenAtTheNextWait) {
  struct Slow {
    VirtualPc* pc = nullptr;
    std::vector<timeline::VirtualTime> times;
    static void on_tick(void* context) {
      auto& self = *static_cast<Slow*>(context);
      self.times.push_back(self.pc->now());
      // Reads of port 61h serve only to pass time here: 30 of them outlast the 40-clock period, so
      // one rise falls inside the handler.
      for (int read = 0; read < 30; ++read) self.pc->in(0x61);  // about 54 clocks
      self.pc->out(0x20, 0x20);
    }
  };
  VirtualPc pc;
  Slow slow{&pc, {}};
  pc.set_vector(TIMER_VECTOR, {&Slow::on_tick, &slow});
  pc.out(0x21, 0xFE);
  pc.out(0x43, 0x16);
  pc.out(0x40, 40);
  pc.wait_for_interrupt();
  ASSERT_EQ(slow.times.size(), 1u);
  const timeline::VirtualTime handler_end = pc.now();
  EXPECT_GT(handler_end, slow.times[0] + clocks(40));

  pc.out(0x20, 0x0A);  // the request register is read next
  // Bit 0 is the timer's line: the rise is already pending before the next wait starts.
  EXPECT_EQ(pc.in(0x20) & 0x01, 0x01);
  // Taken after the two port accesses above, which move the time on. The equality below then shows
  // that the wait delivers the latched request without advancing at all.
  const timeline::VirtualTime before_wait = pc.now();
  pc.wait_for_interrupt();
  ASSERT_EQ(slow.times.size(), 2u);
  EXPECT_EQ(slow.times[1], before_wait);
}

// A wait told which handler the timer's vector holds runs the caller's tick
// in its place, with the vector's context and this board; a vector holding
// another handler gets its handler called as in every wait.
struct Calls {
  int handler = 0;
  int tick = 0;
  VirtualPc* board = nullptr;
  static void on_tick(void* context) { ++static_cast<Calls*>(context)->handler; }
  // Does the same as on_tick on purpose: only the function's address tells the two apart, and that
  // is what the wait compares.
  static void other(void* context) { ++static_cast<Calls*>(context)->handler; }
};

TEST(VirtualPcTest, AWaitThatKnowsTheTimersHandlerRunsTheCallersTickInstead) {
  for (const bool known : {true, false}) {
    VirtualPc pc;
    Calls calls;
    pc.set_vector(TIMER_VECTOR, {known ? &Calls::on_tick : &Calls::other, &calls});
    pc.out(0x21, 0xFE);
    pc.out(0x43, 0x16);
    pc.out(0x40, 40);
    for (int wait = 0; wait < 3; ++wait) {
      // The expected handler is a template argument, and the tick is a lambda without captures. It
      // reaches the test's state only through the context stored in the vector.
      pc.wait_for_interrupt_with<&Calls::on_tick>([](void* context, VirtualPc& board) {
        auto& seen = *static_cast<Calls*>(context);
        ++seen.tick;
        seen.board = &board;
        EXPECT_FALSE(board.interrupts_enabled());
        // The tick stands in for the whole handler, so it must end the interrupt itself; otherwise
        // the second and third waits would deliver nothing and the count would stop at 1.
        board.out(0x20, 0x20);
      });
    }
    EXPECT_EQ(calls.tick, known ? 3 : 0) << known;
    EXPECT_EQ(calls.handler, known ? 0 : 1) << known;  // the other one never ends its interrupt
    EXPECT_EQ(calls.board, known ? &pc : nullptr);
    EXPECT_TRUE(pc.interrupts_enabled());
  }
}

TEST(VirtualPcTest, TerminalCountsWhileMaskedCollapseIntoOneRequest) {
  VirtualPc pc;
  Recorder timer(pc);
  pc.set_vector(TIMER_VECTOR, timer.vector());
  pc.out(0x21, 0xFF);
  pc.out(0x43, 0x36);
  pc.out(0x40, 0xE8);
  pc.out(0x40, 0x03);
  for (int wait = 0; wait < 10; ++wait) pc.wait_for_interrupt();  // about 12 terminal counts

  pc.out(0x21, 0xFE);
  // Read after the mask write has taken its bus cycle, so a request delivered at once carries
  // exactly this time.
  const timeline::VirtualTime unmasked = pc.now();
  pc.wait_for_interrupt();
  pc.wait_for_interrupt();
  ASSERT_EQ(timer.times.size(), 2u);
  EXPECT_EQ(timer.times[0], unmasked);  // the latched request, at once
  // Then the next real terminal count, on the counter's 1000-clock grid.
  EXPECT_GT(timer.times[1], unmasked);
  // Had the masked terminal counts been queued one by one, the second call would also have come at
  // once. Instead it waits for a new rise, at most one period away.
  EXPECT_LE(timer.times[1] - unmasked, clocks(1000));
  EXPECT_EQ(timer.times[1] % timeline::UNITS_PER_CLOCK, 0u);
}

// --- Port 61h and the speaker -----------------------------------------------

// A tick handler that writes one speaker pulse, as the speaker members do.
struct PulseWriter {
  VirtualPc& pc;
  uint8_t width = 0;
  bool restart = false;  // write a first count of 200 just before
  bool paired = false;   // each count's two bytes in one out_pair
  std::vector<timeline::VirtualTime> ticks;

  // Counter 2 is programmed for two-byte counts, so the high byte must be written even though it
  // is 0. Both ways of writing must give the same edges at the same times.
  void write_count(uint8_t low) {
    if (paired) return pc.out_pair(0x42, low, 0);
    pc.out(0x42, low);
    pc.out(0x42, 0);
  }
  static void on_tick(void* context) {
    auto& self = *static_cast<PulseWriter*>(context);
    // Recorded before any port access, so a tick's time is also the time of its first count byte.
    self.ticks.push_back(self.pc.now());
    // The count of 200 is replaced two bus cycles after it began and must leave no edge of its own
    // behind.
    if (self.restart) self.write_count(200);
    self.write_count(self.width);
    self.pc.out(0x20, 0x20);
  }
};

struct SpeakerCase {
  std::string name;
  // Bit 0 gates counter 2 and bit 1 lets its output through to the speaker. 0x4B sets both, 0x49
  // clears the speaker bit and 0x4A clears the gate, so the last two stay silent.
  uint8_t port61 = 0;
  uint8_t width = 0;
  bool restart = false;
  bool sounds = false;
  bool paired = false;
  friend void PrintTo(const SpeakerCase& row, std::ostream* out) { *out << row.name; }
};

class SpeakerTest : public ::testing::TestWithParam<SpeakerCase> {};

TEST_P(SpeakerTest, EveryCountIsOnePulseWhenGatedAndHeard) {
  const SpeakerCase& row = GetParam();
  VirtualPc pc;
  CapturingSink sink;
  pc.set_device_sink(&sink);
  PulseWriter writer{pc, row.width, row.restart, row.paired, {}};
  pc.out(0x21, 0xFE);
  pc.out(0x43, 0x16);
  // The tick period of 250 clocks is longer than the widest pulse, 200, so a pulse has ended
  // before the next one starts.
  pc.out(0x40, 250);
  // Selects the one-shot mode with two-byte counts. The output goes low at this control word and
  // rises when a count runs out.
  pc.out(0x43, 0xB0);
  pc.out(0x61, row.port61);
  // Kept so that the last wait below runs the BIOS handler, which lets time pass without writing a
  // fourth pulse.
  const InterruptVector bios_timer = pc.get_vector(TIMER_VECTOR);
  pc.set_vector(TIMER_VECTOR, {&PulseWriter::on_tick, &writer});
  for (int tick = 0; tick < 3; ++tick) pc.wait_for_interrupt();
  pc.set_vector(TIMER_VECTOR, bios_timer);
  pc.wait_for_interrupt();  // a tick later every pulse has ended
  pc.flush();

  std::vector<timeline::VirtualTime> expected;
  if (row.sounds) {
    // Low at the first byte of the pulse's count, high `width` clocks after
    // the clock that follows the second byte.
    const timeline::VirtualTime first_byte = row.restart ? 2 * timeline::BUS_CYCLE_UNITS : 0;
    for (const timeline::VirtualTime tick : writer.ticks) {
      const timeline::VirtualTime second_byte = tick + first_byte + timeline::BUS_CYCLE_UNITS;
      // The first tick adds no falling edge, because the control word had already put the output
      // low. Later ticks find it high from the pulse before and pull it down with their first
      // byte, also in the restart rows.
      if (tick != writer.ticks.front()) expected.push_back(tick);
      // For width 30 the rise comes 31 clocks after the whole clock in which the second byte was
      // written: one to load the count, 30 to run it down.
      expected.push_back(clocks(timeline::whole_clocks(second_byte) + 1 + row.width));
    }
  }
  std::vector<timeline::VirtualTime> times;
  for (const timeline::LevelChange& change : sink.speaker) times.push_back(change.time);
  EXPECT_EQ(times, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Port61, SpeakerTest,
    ::testing::Values(SpeakerCase{"width1", 0x4B, 1, false, true},
                      SpeakerCase{"width30", 0x4B, 30, false, true},
                      SpeakerCase{"width200", 0x4B, 200, false, true},
                      SpeakerCase{"restart", 0x4B, 30, true, true},
                      SpeakerCase{"speaker_bit_clear", 0x49, 30, false, false},
                      SpeakerCase{"gate_low_holds_the_count", 0x4A, 30, false, false},
                      SpeakerCase{"paired", 0x4B, 30, false, true, true},
                      SpeakerCase{"paired_restart", 0x4B, 30, true, true, true},
                      SpeakerCase{"paired_gate_low", 0x4A, 30, false, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(VirtualPcTest, TheStopSequenceLeavesTheSpeakerSilent) {
  VirtualPc pc;
  CapturingSink sink;
  pc.set_device_sink(&sink);
  pc.out(0x43, 0xB6);
  pc.out(0x42, 0x33);
  pc.out(0x42, 0x05);
  pc.out(0x61, 0x4B);  // the square wave is heard
  for (int wait = 0; wait < 20; ++wait) pc.wait_for_interrupt();
  // Makes sure that there was sound to stop; on a silent speaker the checks below would prove
  // little.
  EXPECT_GT(sink.speaker.size(), 10u);

  // The new control word sets the output high, and the half cycle of over 600 clocks outlasts the
  // next writes. The speaker is thus still high when port 61h closes it, and the last change
  // carries the time of that write.
  pc.out(0x43, 0xB6);
  pc.out(0x42, 0x33);
  pc.out(0x42, 0x05);
  const timeline::VirtualTime stopped = pc.now();
  pc.out(0x61, 0x48);
  pc.flush();
  ASSERT_FALSE(sink.speaker.empty());
  EXPECT_EQ(sink.speaker.back().time, stopped);
  EXPECT_EQ(sink.speaker.back().level, 0);

  // Counter 2 keeps running behind the closed gate bits for another second of waits, and none of
  // its programming may reach the sink.
  const size_t changes = sink.speaker.size();
  while (pc.now() < stopped + timeline::UNITS_PER_SECOND) pc.wait_for_interrupt();
  pc.flush();
  EXPECT_EQ(sink.speaker.size(), changes);
  EXPECT_EQ(pc.speaker_level(), 0);
  // A flush also tells the sink up to what time the level is known, even when nothing changed.
  EXPECT_EQ(sink.known, pc.now());
}

// Between the speaker's accesses counter 2's changes wait for the flush;
// the level shown in the meantime is the one the flush then hands on.
TEST(VirtualPcTest, TheSpeakerLevelCountsTheChangesDueBeforeTheyAreFlushed) {
  const struct {
    const char* name;
    std::vector<uint8_t> counter_2;  // control word, then the count's bytes
  } rows[] = {{"square_wave", {0xB6, 0x33, 0x05}}, {"one_shot", {0xB0, 0x30, 0x00}}};
  for (const auto& row : rows) {
    VirtualPc pc;
    CapturingSink sink;
    pc.set_device_sink(&sink);
    // The speaker is opened before counter 2 is programmed, so the edges caused by the programming
    // itself are heard too.
    pc.out(0x61, 0x4B);
    pc.out(0x43, row.counter_2[0]);
    pc.out(0x42, row.counter_2[1]);
    pc.out(0x42, row.counter_2[2]);
    for (int wait = 0; wait < 12; ++wait) {
      pc.wait_for_interrupt();
      // Must be read before the flush: afterwards no change would be pending and the comparison
      // would show nothing.
      const uint8_t level = pc.speaker_level();
      pc.flush();
      ASSERT_FALSE(sink.speaker.empty()) << row.name;
      EXPECT_EQ(level, sink.speaker.back().level) << row.name << ", wait " << wait;
    }
  }
}

// --- BIOS -------------------------------------------------------------------

TEST(VirtualPcTest, StartsAsTheBiosLeavesThePc) {
  VirtualPc pc;
  EXPECT_EQ(pc.timer().counter(0).mode(), PitMode::square_wave);
  // The counter reports the effective count, so a programmed 0 shows as 65536.
  EXPECT_EQ(pc.timer().counter(0).count(), 65536u);
  EXPECT_EQ(pc.timer().counter(1).mode(), PitMode::rate_generator);
  EXPECT_EQ(pc.timer().counter(1).count(), 18u);
  EXPECT_EQ(pc.timer().counter(2).mode(), PitMode::square_wave);
  EXPECT_EQ(pc.timer().counter(2).count(), 0x0533u);
  EXPECT_EQ(pc.in(0x61), 0x48);
  // Bits 0 and 1 are clear, so the timer and keyboard lines are open from the start.
  EXPECT_EQ(pc.in(0x21), 0xB8);
  EXPECT_TRUE(pc.interrupts_enabled());
  EXPECT_TRUE(pc.push_sp_keeps_value());
  EXPECT_NE(pc.get_vector(TIMER_VECTOR).handler, nullptr);
  EXPECT_NE(pc.get_vector(KEYBOARD_VECTOR).handler, nullptr);
}

TEST(VirtualPcTest, TheBiosTimeOfDayRunsAbout18Point2TimesASecond) {
  VirtualPc pc;
  pc.set_bios_tick_count(0xFFFF);  // and wraps as a 16-bit word
  while (pc.now() < 10 * timeline::UNITS_PER_SECOND) pc.wait_for_interrupt();
  // The first tick wraps 0xFFFF to 0, so after 182 ticks the word holds 181 and adding 1 gives the
  // number of ticks. The cast keeps the sum to 16 bits, since the addition is done in int.
  const uint16_t ticks = static_cast<uint16_t>(pc.bios_tick_count() + 1);
  EXPECT_GE(ticks, 182);
  EXPECT_LE(ticks, 183);
  EXPECT_EQ(pc.interrupt_controller().in_service(), 0);  // each tick was ended
}

// --- Keyboard ---------------------------------------------------------------

// A keyboard hook shaped like the system's: it takes a waiting character
// with function 06h, then passes the interrupt on to the BIOS handler.
struct KeyHook {
  VirtualPc& pc;
  InterruptVector previous;
  std::vector<timeline::VirtualTime> times;
  std::vector<uint8_t> taken;

  static void on_key(void* context) {
    auto& self = *static_cast<KeyHook*>(context);
    self.times.push_back(self.pc.now());
    self.taken.push_back(self.pc.direct_console_input());
    // The hook never ends the interrupt itself. It relies on the BIOS handler for that, and
    // without this call the release would not be delivered.
    self.previous.call();
  }
};

struct KeyCase {
  std::string name;
  uint8_t character = 0;
  std::vector<uint8_t> taken;
  friend void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }
};

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, AKeyIsTwoInterruptsAndItsCharacterWaitsForTheSecond) {
  VirtualPc pc;
  // The old vector is fetched here, before the next line replaces it; in the other order the hook
  // would call itself.
  KeyHook hook{pc, pc.get_vector(KEYBOARD_VECTOR), {}, {}};
  pc.set_vector(KEYBOARD_VECTOR, {&KeyHook::on_key, &hook});
  pc.out(0x21, 0xFD);
  const timeline::VirtualTime pressed = clocks(5000);
  pc.schedule_key(pressed, GetParam().character);
  while (hook.times.size() < 2 && pc.now() < LIMIT) pc.wait_for_interrupt();

  // One interrupt for the press and one for the release, both at their exact times and not rounded
  // up to the end of an idle step.
  EXPECT_EQ(hook.times, (std::vector<timeline::VirtualTime>{pressed, pressed + KEY_HOLD_UNITS}));
  EXPECT_EQ(hook.taken, GetParam().taken);
  EXPECT_EQ(pc.direct_console_input(), KEY_NO_CHARACTER);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest,
                         ::testing::Values(KeyCase{"esc", KEY_ESC, {0x00, KEY_ESC}},
                                           KeyCase{"letter", 'q', {0x00, 'q'}},
                                           KeyCase{"arrow", KEY_NO_CHARACTER, {0x00, 0x00}}),
                         [](const auto& info) { return info.param.name; });

TEST(VirtualPcTest, KeysTooCloseTogetherAreAllTakenInOrder) {
  VirtualPc pc;
  // Two presses at the same moment and a third one clock later, far less than a key is held. None
  // may be dropped or overtake another.
  pc.schedule_key(clocks(100), 'a');
  pc.schedule_key(clocks(100), KEY_ESC);
  pc.schedule_key(clocks(101), 'b');
  while (pc.now() < timeline::UNITS_PER_SECOND) pc.wait_for_interrupt();
  std::string typed;
  for (uint8_t c = pc.direct_console_input(); c != KEY_NO_CHARACTER;
       c = pc.direct_console_input()) {
    typed.push_back(static_cast<char>(c));
  }
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(typed,
            "a\x1b"
            "b");
}

struct ScriptedKeys final : KeySource {
  // Hands out one key per poll and removes it, so a key is pressed only once.
  std::optional<uint8_t> poll_key() override {
    if (keys.empty()) return std::nullopt;
    const uint8_t key = keys.front();
    keys.pop_front();
    return key;
  }
  std::deque<uint8_t> keys;
};

TEST(VirtualPcTest, PollsTheKeySourceOncePerBatchEvenWhileIdle) {
  VirtualPc pc;
  ScriptedKeys keys;
  keys.keys = {KEY_ESC};
  pc.set_key_source(&keys);
  KeyHook hook{pc, pc.get_vector(KEYBOARD_VECTOR), {}, {}};
  pc.set_vector(KEYBOARD_VECTOR, {&KeyHook::on_key, &hook});
  pc.out(0x21, 0xFD);  // no timer: every wait until the key is idle
  while (hook.times.size() < 2 && pc.now() < LIMIT) pc.wait_for_interrupt();
  ASSERT_EQ(hook.times.size(), 2u);
  // The key is ready from the start, yet its press comes one batch in: the source is first asked
  // at the end of a batch.
  EXPECT_EQ(hook.times[0], BATCH_UNITS);
  EXPECT_EQ(hook.taken.back(), KEY_ESC);
}

TEST(VirtualPcTest, InterruptsDisabledHoldsBackTicksAndPutsTheFlagBack) {
  for (const bool enabled : {true, false}) {
    VirtualPc pc;
    Recorder recorder(pc);
    pc.set_vector(TIMER_VECTOR, recorder.vector());
    pc.restore_interrupts(enabled);
    {
      // The guard lives in its own block so that its destructor has run before the flag is
      // checked. It must put back the earlier state, not simply enable interrupts, which the false
      // row shows.
      InterruptsDisabled quiet(pc);
      EXPECT_FALSE(pc.interrupts_enabled());
      pc.wait_for_interrupt();
      EXPECT_TRUE(recorder.times.empty());
    }
    EXPECT_EQ(pc.interrupts_enabled(), enabled);
  }
}

// --- Sound Blaster ports ----------------------------------------------------

struct CardCase {
  std::string name;
  Card card = Card::sound_blaster;
  uint8_t status = 0;  // what 22Ch reads
  bool dac_changes = false;
  friend void PrintTo(const CardCase& row, std::ostream* out) { *out << row.name; }
};

class CardTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardTest, PortsOfTheCardReachItOnlyWhenItIsThere) {
  VirtualPc pc(PcConfig{.card = GetParam().card});
  CapturingSink sink;
  pc.set_device_sink(&sink);
  EXPECT_EQ(pc.in(0x22C), GetParam().status);
  // Turns the card's speaker on, then sends one sample directly to the DAC. The value 0x40 lies
  // off the 0x80 midpoint, so the output level has to move.
  pc.out(0x22C, 0xD1);
  pc.out(0x22C, 0x10);
  pc.out(0x22C, 0x40);
  pc.flush();
  EXPECT_EQ(!sink.dac.empty(), GetParam().dac_changes);
  // The card's ports end at 22Fh, so this one reads as an empty bus in both rows.
  EXPECT_EQ(pc.in(0x230), 0xFF);  // past the card
}

INSTANTIATE_TEST_SUITE_P(Cards, CardTest,
                         ::testing::Values(CardCase{"sound_blaster", Card::sound_blaster, 0x7F,
                                                    true},
                                           CardCase{"none", Card::none, 0xFF, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvus::pc
