/*
 * Checks the sound card in two table-driven parts. The first feeds a card a sequence of writes at
 * evenly spaced times and compares the complete list of level changes that reach the DAC timeline.
 * The second runs timed scripts of writes and reads against the reset, identification and FM timer
 * registers, with the expected value stored in the read step itself. The card is driven directly
 * with times that the tables give, so no board or clock is involved.
 */
#include "pc/sound_blaster.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace korvus::pc {
namespace {

// Offsets from the card's base port, not port numbers: with the base at 220h, WRITE is port 22Ch.
constexpr uint16_t RESET = 0x06;
constexpr uint16_t FM_INDEX = 0x08;
constexpr uint16_t FM_DATA = 0x09;
constexpr uint16_t READ_DATA = 0x0A;
constexpr uint16_t WRITE = 0x0C;
constexpr uint16_t READ_STATUS = 0x0E;

// ---- The heard DAC level ----

struct Write {
  uint16_t offset = 0;
  uint8_t value = 0;
};
Write dsp(uint8_t value) { return {WRITE, value}; }

// Write number i happens at time WRITE_SPACING * i.
constexpr timeline::VirtualTime WRITE_SPACING = 100;

// An edge names the write that causes it: with a spacing of 100, {2, 0x40} stands for level 40h at
// time 200.
struct Edge {
  int write = 0;  // the write that makes it
  uint8_t level = 0;
};

struct DacCase {
  const char* name;
  std::vector<Write> writes;
  std::vector<Edge> edges;
};

// 10h makes the next byte a value, even if it looks like a command; D1h turns the output on and
// D3h off. A value sent while the output is off is kept: in the third row 60h comes with write 5
// and is heard at write 6. In the reset row the 10h of write 3 still waits for its value when the
// reset drops it, so the D1h of write 6 is a command again. That write makes no edge, so the
// earlier 30h is not restored. The silence comes with the 00h of write 5, not with the 01h before
// it.
const std::vector<DacCase> DAC_CASES = {
    {"ValueHeldUntilOutputOn", {dsp(0x10), dsp(0x40), dsp(0xD1)}, {{2, 0x40}}},
    {"ValuesWhileOn",
     {dsp(0xD1), dsp(0x10), dsp(0x00), dsp(0x10), dsp(0x7C)},
     {{2, 0x00}, {4, 0x7C}}},
    {"OffSilencesAndOnRestores",
     {dsp(0xD1), dsp(0x10), dsp(0x50), dsp(0xD3), dsp(0x10), dsp(0x60), dsp(0xD1)},
     {{2, 0x50}, {3, timeline::DAC_SILENT_LEVEL}, {6, 0x60}}},
    {"ValueThatLooksLikeACommand",
     {dsp(0xD1), dsp(0x10), dsp(0xD3), dsp(0x10), dsp(0x10)},
     {{2, 0xD3}, {4, 0x10}}},
    {"UnknownCommandIgnored",
     {dsp(0xD1), dsp(0x10), dsp(0x30), dsp(0xF2), dsp(0x10), dsp(0x20)},
     {{2, 0x30}, {5, 0x20}}},
    {"SilentLevelIsNoEdge", {dsp(0xD1), dsp(0x10), dsp(0x80)}, {}},
    {"ResetTurnsOutputOffAndWaitsForACommand",
     {dsp(0xD1),
      dsp(0x10),
      dsp(0x30),
      dsp(0x10),
      {RESET, 0x01},
      {RESET, 0x00},
      dsp(0xD1),
      dsp(0x10),
      dsp(0x44)},
     {{2, 0x30}, {5, timeline::DAC_SILENT_LEVEL}, {8, 0x44}}},
};

// Has to be in the namespace of DacCase for GoogleTest to find it.
void PrintTo(const DacCase& test, std::ostream* out) { *out << test.name; }

class DacTimeline : public ::testing::TestWithParam<DacCase> {};

TEST_P(DacTimeline, HeardLevelChanges) {
  // The card puts its changes into this timeline, so it is declared first and outlives the card.
  // It starts at the silent level, so turning the output on before a value is sent makes no
  // change.
  timeline::LevelTimeline dac(timeline::DAC_SILENT_LEVEL);
  SoundBlaster card(dac);
  const DacCase& test = GetParam();
  for (size_t i = 0; i < test.writes.size(); ++i) {
    card.write(test.writes[i].offset, test.writes[i].value, WRITE_SPACING * i);
  }
  std::vector<std::pair<timeline::VirtualTime, int>> expected;
  for (const Edge& edge : test.edges) expected.emplace_back(WRITE_SPACING * edge.write, edge.level);
  std::vector<std::pair<timeline::VirtualTime, int>> actual;
  for (const timeline::LevelChange& change : dac.changes())
    actual.emplace_back(change.time, change.level);
  // The whole lists are compared, so an extra change fails the test just as a missing one does.
  EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Sequences, DacTimeline, ::testing::ValuesIn(DAC_CASES),
                         [](const auto& info) { return info.param.name; });

// ---- Register behaviour: port writes and the reads they must give ----

enum class Kind : uint8_t { out, in, fm };

// Steps run in table order on one card, and a step builds on the state that earlier ones left, so
// the times in a script must not go backwards.
struct Step {
  timeline::VirtualTime time = 0;
  Kind kind = Kind::out;
  uint16_t offset = 0;  // the FM register for Kind::fm
  uint8_t value = 0;    // written, or expected when read
};
Step put(timeline::VirtualTime time, uint16_t offset, uint8_t value) {
  return {time, Kind::out, offset, value};
}
Step get(timeline::VirtualTime time, uint16_t offset, uint8_t expected) {
  return {time, Kind::in, offset, expected};
}
// The runner turns this into two writes at the same time: the register number to FM_INDEX, then
// the value to FM_DATA.
Step fm(timeline::VirtualTime time, uint8_t reg, uint8_t value) {
  return {time, Kind::fm, reg, value};
}
// Reading the index port gives the status. In the rows below C0h means that timer 1 ran out, A0h
// timer 2 and E0h both: bit 7 is set along with bit 6 or bit 5.
Step status(timeline::VirtualTime time, uint8_t expected) { return get(time, FM_INDEX, expected); }

// Not zero, so a timer counted from time 0 instead of from the write that starts it would raise
// its flag too early and fail.
constexpr timeline::VirtualTime START = 1000;
// A timer runs for 256 minus its preset steps: FFh gives 1 step, FEh 2 and 00h 256.
constexpr timeline::VirtualTime T1 = FM_TIMER1_STEP_UNITS;
constexpr timeline::VirtualTime T2 = FM_TIMER2_STEP_UNITS;

struct RegisterCase {
  const char* name;
  std::vector<Step> steps;
};

// In register 4, bits 0 and 1 run timers 1 and 2, bits 6 and 5 mask them, and bit 7 clears the
// flags while the other bits are ignored, so 81h starts nothing. A running timer reloads itself:
// preset FEh expires 2 steps after the start and, with the flag cleared, again after 4. A restart
// loads the full preset: stopped and started again after 1 step, it ends at step 3, not 2.
// Identification returns the inverted byte, C6h giving 39h. Reset answers AAh after 01h then 00h,
// not after 00h alone.
const std::vector<RegisterCase> REGISTER_CASES = {
    {"ResetAnswersAA",
     {get(0, READ_STATUS, 0x7F), put(0, RESET, 0x00), get(0, READ_STATUS, 0x7F),
      put(0, RESET, 0x01), get(0, READ_STATUS, 0x7F), put(0, RESET, 0x00),
      get(0, READ_STATUS, 0xFF), get(0, READ_DATA, 0xAA), get(0, READ_STATUS, 0x7F),
      get(0, READ_DATA, 0xAA), get(0, WRITE, 0x7F)}},
    {"IdentificationAnswersComplement",
     {put(0, WRITE, 0xE0), put(0, WRITE, 0xC6), get(0, READ_STATUS, 0xFF), get(0, READ_DATA, 0x39),
      put(0, WRITE, 0xE0), put(0, WRITE, 0x00), get(0, READ_DATA, 0xFF)}},
    {"Timer1OneStep",
     {fm(0, 0x04, 0x80), fm(0, 0x02, 0xFF), status(0, 0x00), fm(START, 0x04, 0x21),
      status(START + T1 - 1, 0x00), status(START + T1, 0xC0)}},
    {"Timer1FullCount",
     {fm(0, 0x02, 0x00), fm(START, 0x04, 0x01), status(START + 256 * T1 - 1, 0x00),
      status(START + 256 * T1, 0xC0)}},
    {"Timer2OneStep",
     {fm(0, 0x03, 0xFF), fm(START, 0x04, 0x02), status(START + T2 - 1, 0x00),
      status(START + T2, 0xA0)}},
    {"BothTimers",
     {fm(0, 0x02, 0xFF), fm(0, 0x03, 0xFF), fm(START, 0x04, 0x03), status(START + T2, 0xE0)}},
    {"MaskedTimerRaisesNoFlag",
     {fm(0, 0x02, 0xFF), fm(0, 0x03, 0xFF), fm(START, 0x04, 0x63), status(START + 10 * T2, 0x00)}},
    {"FlagResetKeepsTimerRunning",
     {fm(0, 0x02, 0xFE), fm(START, 0x04, 0x01), status(START + 2 * T1, 0xC0),
      fm(START + 2 * T1, 0x04, 0x80), status(START + 2 * T1, 0x00),
      status(START + 4 * T1 - 1, 0x00), status(START + 4 * T1, 0xC0)}},
    {"FlagResetIgnoresOtherBits",
     {fm(0, 0x02, 0xFF), fm(START, 0x04, 0x81), status(START + 5 * T1, 0x00)}},
    {"StoppedTimerKeepsFlagAndRaisesNoMore",
     {fm(0, 0x02, 0xFF), fm(START, 0x04, 0x01), fm(START + T1, 0x04, 0x00),
      status(START + 3 * T1, 0xC0), fm(START + 3 * T1, 0x04, 0x80), status(START + 9 * T1, 0x00)}},
    {"RestartLoadsPreset",
     {fm(0, 0x02, 0xFE), fm(START, 0x04, 0x01), fm(START + T1, 0x04, 0x00),
      fm(START + T1, 0x04, 0x01), status(START + 3 * T1 - 1, 0x00), status(START + 3 * T1, 0xC0)}},
};

void PrintTo(const RegisterCase& test, std::ostream* out) { *out << test.name; }

class CardRegisters : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(CardRegisters, ReadsAsExpected) {
  timeline::LevelTimeline dac(timeline::DAC_SILENT_LEVEL);
  SoundBlaster card(dac);
  const std::vector<Step>& steps = GetParam().steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    switch (step.kind) {
      case Kind::out:
        card.write(step.offset, step.value, step.time);
        break;
      case Kind::fm:
        card.write(FM_INDEX, static_cast<uint8_t>(step.offset), step.time);
        card.write(FM_DATA, step.value, step.time);
        break;
      case Kind::in:
        // A mismatch does not stop the script, and the step number tells which of several similar
        // reads failed.
        EXPECT_EQ(card.read(step.offset, step.time), step.value) << "step " << i;
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, CardRegisters, ::testing::ValuesIn(REGISTER_CASES),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace korvus::pc
