#include "pc/pit8254.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korvus::pc {
namespace {

constexpr timeline::VirtualTime clocks(uint64_t count) { return count * timeline::UNITS_PER_CLOCK; }

struct Edge {
  timeline::VirtualTime time = 0;
  bool high = false;
  friend bool operator==(const Edge&, const Edge&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Edge& edge) {
    return out << (edge.high ? "rise@" : "fall@") << edge.time;
  }
};

enum class Op : uint8_t { control, count, gate };

// One access to counter 0 at a chosen time.
struct Access {
  timeline::VirtualTime time = 0;
  Op op = Op::count;
  uint8_t value = 0;  // control word, count byte, or gate level
};

// Runs counter 0 through the accesses and collects every output change up
// to `until`, stepping lazily as the board does.
std::vector<Edge> run_counter(const std::vector<Access>& accesses, timeline::VirtualTime until) {
  Pit8254 pit;
  PitCounter& counter = pit.counter(0);
  std::vector<Edge> edges;
  bool level = counter.output();
  const auto record = [&](timeline::VirtualTime time) {
    if (counter.output() == level) return;
    level = counter.output();
    edges.push_back({time, level});
  };
  const auto advance = [&](timeline::VirtualTime time) {
    while (counter.next_change() <= time) {
      const timeline::VirtualTime at = counter.next_change();
      counter.step();
      record(at);
    }
  };
  for (const Access& access : accesses) {
    advance(access.time);
    switch (access.op) {
      case Op::control:
        pit.write_control(access.value);
        break;
      case Op::count:
        pit.write_count(0, access.value, access.time);
        break;
      case Op::gate:
        counter.set_gate(access.value != 0, access.time);
        break;
    }
    record(access.time);
  }
  advance(until);
  return edges;
}

struct CounterCase {
  std::string name;
  std::vector<Access> accesses;
  timeline::VirtualTime until = 0;
  std::vector<Edge> edges;
  friend void PrintTo(const CounterCase& row, std::ostream* out) { *out << row.name; }
};

class CounterTest : public ::testing::TestWithParam<CounterCase> {};

TEST_P(CounterTest, OutputChangesAtExactClocks) {
  EXPECT_EQ(run_counter(GetParam().accesses, GetParam().until), GetParam().edges);
}

// Control words for counter 0: 30h mode 0 low then high, 10h mode 0 low
// only, 20h mode 0 high only, 36h mode 3, 34h mode 2, 14h mode 2 low only,
// 3Ch mode 6 (= 2), 00h latch.
INSTANTIATE_TEST_SUITE_P(
    Modes, CounterTest,
    ::testing::Values(
        // The control word sets the output low; the second byte at clock
        // 2.5 loads on clock 3; high 4 clocks later.
        CounterCase{"mode0_low_then_high",
                    {{0, Op::control, 0x30}, {1000, Op::count, 4}, {2500, Op::count, 0}},
                    clocks(20),
                    {{0, false}, {clocks(7), true}}},
        CounterCase{"mode0_low_only",
                    {{0, Op::control, 0x10}, {10500, Op::count, 5}},
                    clocks(30),
                    {{0, false}, {clocks(16), true}}},
        CounterCase{"mode0_high_only_is_times_256",
                    {{0, Op::control, 0x20}, {0, Op::count, 1}},
                    clocks(300),
                    {{0, false}, {clocks(257), true}}},
        // A count written before the last one ran out restarts the pulse.
        CounterCase{"mode0_restart",
                    {{0, Op::control, 0x30},
                     {1000, Op::count, 10},
                     {2000, Op::count, 0},
                     {5000, Op::count, 4},
                     {6000, Op::count, 0}},
                    clocks(30),
                    {{0, false}, {clocks(11), true}}},
        // After it ran out, the first byte of the next count sets it low.
        CounterCase{"mode0_second_pulse",
                    {{0, Op::control, 0x30},
                     {1000, Op::count, 2},
                     {2000, Op::count, 0},
                     {8200, Op::count, 3},
                     {9200, Op::count, 0}},
                    clocks(30),
                    {{0, false}, {clocks(5), true}, {8200, false}, {clocks(13), true}}},
        // A low gate holds the count: 7 clocks were left at clock 4.
        CounterCase{"mode0_gate_pauses",
                    {{0, Op::control, 0x30},
                     {0, Op::count, 10},
                     {0, Op::count, 0},
                     {4500, Op::gate, 0},
                     {20500, Op::gate, 1}},
                    clocks(40),
                    {{0, false}, {clocks(27), true}}},
        CounterCase{"mode3_even",
                    {{0, Op::control, 0x36}, {0, Op::count, 4}, {0, Op::count, 0}},
                    clocks(10),
                    {{clocks(3), false}, {clocks(5), true}, {clocks(7), false}, {clocks(9), true}}},
        // Odd counts: high (N + 1) / 2, low (N - 1) / 2.
        CounterCase{
            "mode3_odd",
            {{0, Op::control, 0x36}, {0, Op::count, 5}, {0, Op::count, 0}},
            clocks(12),
            {{clocks(4), false}, {clocks(6), true}, {clocks(9), false}, {clocks(11), true}}},
        // A new count comes in at the end of the running half-cycle.
        CounterCase{"mode3_new_count",
                    {{0, Op::control, 0x36},
                     {0, Op::count, 4},
                     {0, Op::count, 0},
                     {2500, Op::count, 8},
                     {2600, Op::count, 0}},
                    clocks(12),
                    {{clocks(3), false}, {clocks(7), true}, {clocks(11), false}}},
        // A low gate sets the output high at once; a rising one reloads.
        CounterCase{"mode3_gate",
                    {{0, Op::control, 0x36},
                     {0, Op::count, 4},
                     {0, Op::count, 0},
                     {4500, Op::gate, 0},
                     {8200, Op::gate, 1}},
                    clocks(14),
                    {{clocks(3), false}, {4500, true}, {clocks(11), false}, {clocks(13), true}}},
        CounterCase{"mode2",
                    {{0, Op::control, 0x34}, {0, Op::count, 3}, {0, Op::count, 0}},
                    clocks(8),
                    {{clocks(3), false}, {clocks(4), true}, {clocks(6), false}, {clocks(7), true}}},
        CounterCase{"mode6_is_mode2",
                    {{0, Op::control, 0x3C}, {0, Op::count, 3}, {0, Op::count, 0}},
                    clocks(5),
                    {{clocks(3), false}, {clocks(4), true}}},
        // The new count takes over at the next reload (clock 5).
        CounterCase{"mode2_new_count",
                    {{0, Op::control, 0x14}, {0, Op::count, 4}, {2500, Op::count, 2}},
                    clocks(9) + 500,
                    {{clocks(4), false},
                     {clocks(5), true},
                     {clocks(6), false},
                     {clocks(7), true},
                     {clocks(8), false},
                     {clocks(9), true}}},
        CounterCase{"count0_is_65536",
                    {{0, Op::control, 0x34}, {0, Op::count, 0}, {0, Op::count, 0}},
                    clocks(70000),
                    {{clocks(65536), false}, {clocks(65537), true}}},
        // A latch command is no control word: the square wave runs on.
        CounterCase{"latch_changes_nothing",
                    {{0, Op::control, 0x36},
                     {0, Op::count, 4},
                     {0, Op::count, 0},
                     {3500, Op::control, 0x00}},
                    clocks(6),
                    {{clocks(3), false}, {clocks(5), true}}}),
    [](const auto& info) { return info.param.name; });

TEST(Pit8254Test, ControlWordsAddressTheirCounter) {
  Pit8254 pit;
  pit.write_control(0xB0);  // counter 2, low then high, mode 0
  pit.write_control(0x56);  // counter 1, low only, mode 3
  pit.write_control(0xF6);  // read-back: ignored
  EXPECT_EQ(pit.counter(2).mode(), PitMode::terminal_count);
  EXPECT_EQ(pit.counter(2).access(), PitAccess::low_then_high);
  EXPECT_EQ(pit.counter(1).mode(), PitMode::square_wave);
  EXPECT_EQ(pit.counter(1).access(), PitAccess::low_only);
  EXPECT_EQ(pit.counter(0).mode(), PitMode::square_wave);
  pit.write_count(1, 0xFF, 0);
  EXPECT_EQ(pit.counter(1).count(), 0xFFu);
}

// The control words the player and the BIOS write, field by field, and the
// chip's other names for modes 2 and 3 (bits 3 to 1 of 6 and 7).
TEST(Pit8254Test, ControlWordFields) {
  const struct {
    uint8_t value;
    int counter;
    PitAccess access;
    PitMode mode;
    bool bcd;
  } rows[] = {
      {0x16, 0, PitAccess::low_only, PitMode::square_wave, false},
      {0x36, 0, PitAccess::low_then_high, PitMode::square_wave, false},
      {0x74, 1, PitAccess::low_then_high, PitMode::rate_generator, false},
      {0xB0, 2, PitAccess::low_then_high, PitMode::terminal_count, false},
      {0xB6, 2, PitAccess::low_then_high, PitMode::square_wave, false},
      {0x0C, 0, PitAccess::latch, PitMode::rate_generator, false},
      {0x5E, 1, PitAccess::low_only, PitMode::square_wave, false},
      {0xE3, 3, PitAccess::high_only, PitMode::hardware_one_shot, true},
  };
  for (const auto& row : rows) {
    const PitControlWord word{row.value};
    EXPECT_EQ(word.counter(), row.counter) << +row.value;
    EXPECT_EQ(word.access(), row.access) << +row.value;
    EXPECT_EQ(word.mode(), row.mode) << +row.value;
    EXPECT_EQ(word.bcd(), row.bcd) << +row.value;
  }
}

}  // namespace
}  // namespace korvus::pc
