/*
 * Runs probe_sound_card against two simulated cards and checks both the number it returns and the
 * port traffic it makes on the way. ScriptedCard answers port reads from a CardScript and records
 * the probe's writes, and each row of PROBE_CASES pairs such a script with the expected result and
 * traffic. VirtualCardBus instead passes the accesses to the virtual pc::SoundBlaster and moves
 * its clock on with each one, so that the FM timer can run out while the probe polls. In the
 * results 1 stands for a card found, 2 for FM and 4 for a DSP, so a DSP with FM gives 7.
 */
#include "probe/probe.h"

#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <utility>
#include <vector>

#include "pc/sound_blaster.h"
#include "tests/probe/port_bus.h"

namespace korvus::testing {
namespace {

enum class Latch : uint8_t { none, echoes_all, echoes_first };
enum class Identify : uint8_t { complement, wrong, silent };
enum class Fm : uint8_t { none, status_stuck, works };

// A byte that the DSP delivers once busy_reads status reads showed nothing.
struct DspByte {
  // Counted down by status reads alone; while it is above zero, a data read gets the latch or FFh
  // and leaves the byte queued.
  int busy_reads = 0;
  uint8_t value = 0;
};

constexpr uint8_t OTHER_BYTE = 0x55;

// The defaults describe an empty bus, so a case names only the parts it adds. With dsp false, the
// other DSP settings change no read.
struct CardScript {
  Latch latch = Latch::none;
  bool dsp = false;
  // After the reset pulse: this many other bytes, then AAh once
  // ready_busy_reads status reads showed nothing.
  int other_bytes = 0;
  int ready_busy_reads = 0;
  Identify identify = Identify::complement;
  bool write_busy = false;
  Fm fm = Fm::none;
  // The FM status read, counted from the write that starts timer 1, that
  // first shows the overflow; 0 for never.
  int fm_fires_at_read = 1;
};

// A card made of the scripted parts; every port it does not drive reads FFh.
class ScriptedCard : public PortBus {
 public:
  explicit ScriptedCard(CardScript script) : script_(std::move(script)) {}

  uint8_t in(Port port) override {
    ++reads;
    switch (port - sb_base_port) {
      case 0x08:
        return fm_status();
      case 0x0A:
        return read_data();
      case 0x0C:
        // Bit 7 set means not ready for a write, so a missing DSP, which reads FFh, looks as busy
        // as one with write_busy set.
        return !script_.dsp ? 0xFF : script_.write_busy ? 0x80 : 0x00;
      case 0x0E:
        return read_status();
      default:
        return 0xFF;
    }
  }

  void out(Port port, uint8_t value) override {
    switch (port - sb_base_port) {
      case 0x06:
        write_reset(value);
        break;
      case 0x08:
        fm_index_ = value;
        break;
      case 0x09:
        write_fm(value);
        break;
      case 0x0C:
        write_dsp(value);
        break;
      default:
        break;
    }
  }

  int reads = 0;
  std::vector<uint8_t> reset_writes;
  std::vector<uint8_t> dsp_writes;
  int fm_data_writes = 0;

 private:
  bool latch_shows(uint8_t value) const {
    // echoes_first gives back C6h but not 39h, so the probe's second latch value fails and it has
    // to go on to the reset pulse.
    return script_.latch == Latch::echoes_all ||
           (script_.latch == Latch::echoes_first && value == 0xC6);
  }

  uint8_t read_status() {
    if (!script_.dsp) return 0xFF;
    if (output_.empty()) return 0x00;
    // The count drops on the read that reports nothing, so a byte with busy_reads of 2 shows 00h
    // twice and 80h on the third read.
    if (output_.front().busy_reads > 0) {
      --output_.front().busy_reads;
      return 0x00;
    }
    return 0x80;
  }

  uint8_t read_data() {
    if (script_.dsp && !output_.empty() && output_.front().busy_reads == 0) {
      uint8_t value = output_.front().value;
      output_.pop_front();
      return value;
    }
    // With no DSP byte due, the port shows the last value written to the reset port if the latch
    // echoes it, with or without a DSP.
    return latch_shows(latch_) ? latch_ : 0xFF;
  }

  void write_reset(uint8_t value) {
    reset_writes.push_back(value);
    latch_ = value;
    if (value == 0x01) reset_high_ = true;
    // Only 00h after an earlier 01h counts as a reset, so the latch values C6h and 39h queue no
    // answer. The assign drops whatever was still queued.
    if (value == 0x00 && reset_high_ && script_.dsp) {
      output_.assign(script_.other_bytes, DspByte{0, OTHER_BYTE});
      output_.push_back({script_.ready_busy_reads, 0xAA});
    }
  }

  void write_dsp(uint8_t value) {
    dsp_writes.push_back(value);
    // E0h announces that the next byte is the one to complement: C6h comes back as 39h, or as 38h
    // from a card scripted as wrong. Other commands are recorded and have no effect.
    if (!identify_pending_) {
      identify_pending_ = value == 0xE0;
      return;
    }
    identify_pending_ = false;
    if (script_.identify == Identify::complement) output_.push_back({0, uint8_t(~value)});
    if (script_.identify == Identify::wrong) output_.push_back({0, uint8_t(~value ^ 0x01)});
  }

  void write_fm(uint8_t value) {
    // Counts data writes to any register, so the total tells how far the FM test got.
    ++fm_data_writes;
    if (fm_index_ != 0x04) return;
    // Timer 1 starts only with bit 0 set and bit 7 clear; another value stops it, and each write
    // here begins the count of status reads again.
    timer_started_ = (value & 0x81) == 0x01;
    reads_since_start_ = 0;
  }

  // A working chip's low bits carry no flags and must not matter; a stuck
  // chip keeps its timer 2 flag.
  uint8_t fm_status() {
    if (script_.fm == Fm::none) return 0xFF;
    if (script_.fm == Fm::status_stuck) return 0x20;
    if (!timer_started_) return 0x06;
    ++reads_since_start_;
    bool fired = script_.fm_fires_at_read != 0 && reads_since_start_ >= script_.fm_fires_at_read;
    return fired ? 0xC6 : 0x06;
  }

  CardScript script_;
  uint8_t latch_ = 0xFF;
  bool reset_high_ = false;
  std::deque<DspByte> output_;
  bool identify_pending_ = false;
  uint8_t fm_index_ = 0;
  bool timer_started_ = false;
  int reads_since_start_ = 0;
};

// Status reads that the probe spends on one try for a byte. Its 32 tries come to 16384 reads: a
// byte due after 31 * 512 + 511 = 16383 empty reads is just caught, one due after 16384 is not.
constexpr int DSP_WAIT = 512;
// Status reads from the start of timer 1: five settling reads, 64 polls.
constexpr int LAST_FM_POLL = 5 + 64;

// Both values read back, so no reset pulse follows. When C6h does not echo, 39h is not tried and
// the pulse comes next, as in RESET_PULSE.
const std::vector<uint8_t> LATCH_ONLY = {0xC6, 0x39};
const std::vector<uint8_t> RESET_PULSE = {0xC6, 0x01, 0x00};
const std::vector<uint8_t> IDENTIFY = {0xE0, 0xC6};
// FM register writes: up to the first status wait, the timer start, all.
constexpr int FM_RESET_WRITES = 3;
// The number of writes shows where the FM test gave up: 3 when the status never clears, 5 when the
// overflow never shows, 7 when every step passed.
constexpr int FM_START_WRITES = 5;
constexpr int FM_ALL_WRITES = 7;

struct ProbeCase {
  const char* name;
  CardScript card;
  uint16_t result;
  std::vector<uint8_t> reset_writes;
  std::vector<uint8_t> dsp_writes;
  int fm_data_writes;
  int reads = -1;  // not checked when negative
};

// Limits come in pairs, one row just inside and one just outside: 31 other bytes put AAh on the
// 32nd try, 32 put it on a 33rd that is never made. The 160 reads of the empty bus are fewer than
// one full wait of 512, since a status of FFh has bit 7 set and so claims data at once.
const std::vector<ProbeCase> PROBE_CASES = {
    {"NoCard", {}, 0, RESET_PULSE, {}, FM_RESET_WRITES, 160},
    {"LatchAlone", {.latch = Latch::echoes_all}, 1, LATCH_ONLY, {}, FM_RESET_WRITES},
    {"LatchWithFm",
     {.latch = Latch::echoes_all, .fm = Fm::works},
     3,
     LATCH_ONLY,
     {},
     FM_ALL_WRITES},
    {"LatchEchoesFirstOnly",
     {.latch = Latch::echoes_first, .dsp = true, .fm = Fm::works},
     7,
     {0xC6, 0x39, 0x01, 0x00},
     IDENTIFY,
     FM_ALL_WRITES},
    {"Dsp", {.dsp = true}, 5, RESET_PULSE, IDENTIFY, FM_RESET_WRITES},
    {"DspWithFm", {.dsp = true, .fm = Fm::works}, 7, RESET_PULSE, IDENTIFY, FM_ALL_WRITES},
    {"ReadyOn32ndTryAfterOtherBytes",
     {.dsp = true, .other_bytes = 31},
     5,
     RESET_PULSE,
     IDENTIFY,
     FM_RESET_WRITES},
    {"ReadyOn33rdTry",
     {.dsp = true, .other_bytes = 32, .fm = Fm::works},
     2,
     RESET_PULSE,
     {},
     FM_ALL_WRITES},
    {"ReadyAtLastReadOfLastTry",
     {.dsp = true, .ready_busy_reads = 31 * DSP_WAIT + DSP_WAIT - 1},
     5,
     RESET_PULSE,
     IDENTIFY,
     FM_RESET_WRITES},
    {"ReadyAfter32Timeouts",
     {.dsp = true, .ready_busy_reads = 32 * DSP_WAIT},
     0,
     RESET_PULSE,
     {},
     FM_RESET_WRITES},
    {"WrongIdentification",
     {.dsp = true, .identify = Identify::wrong},
     0,
     RESET_PULSE,
     IDENTIFY,
     FM_RESET_WRITES},
    {"WrongIdentificationWithFm",
     {.dsp = true, .identify = Identify::wrong, .fm = Fm::works},
     2,
     RESET_PULSE,
     IDENTIFY,
     FM_ALL_WRITES},
    {"SilentIdentificationWithFm",
     {.dsp = true, .identify = Identify::silent, .fm = Fm::works},
     2,
     RESET_PULSE,
     IDENTIFY,
     FM_ALL_WRITES},
    {"WritePortStaysBusy",
     {.dsp = true, .write_busy = true, .fm = Fm::works},
     2,
     RESET_PULSE,
     {},
     FM_ALL_WRITES},
    {"FmAlone", {.fm = Fm::works}, 2, RESET_PULSE, {}, FM_ALL_WRITES},
    {"FmStatusNeverClear",
     {.dsp = true, .fm = Fm::status_stuck},
     5,
     RESET_PULSE,
     IDENTIFY,
     FM_RESET_WRITES},
    {"FmTimerNeverFires",
     {.dsp = true, .fm = Fm::works, .fm_fires_at_read = 0},
     5,
     RESET_PULSE,
     IDENTIFY,
     FM_START_WRITES},
    {"FmFiresAtLastPoll",
     {.fm = Fm::works, .fm_fires_at_read = LAST_FM_POLL},
     2,
     RESET_PULSE,
     {},
     FM_ALL_WRITES},
    {"FmFiresOnePollLate",
     {.fm = Fm::works, .fm_fires_at_read = LAST_FM_POLL + 1},
     0,
     RESET_PULSE,
     {},
     FM_START_WRITES},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ProbeCase& test, std::ostream* out) { *out << test.name; }

class ProbeOutcome : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeOutcome, ResultAndPortTraffic) {
  const ProbeCase& test = GetParam();
  ScriptedCard card(test.card);
  EXPECT_EQ(probe_sound_card(card), test.result);
  EXPECT_EQ(card.reset_writes, test.reset_writes);
  EXPECT_EQ(card.dsp_writes, test.dsp_writes);
  EXPECT_EQ(card.fm_data_writes, test.fm_data_writes);
  if (test.reads >= 0) {
    EXPECT_EQ(card.reads, test.reads);
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, ProbeOutcome, ::testing::ValuesIn(PROBE_CASES),
                         [](const auto& info) { return info.param.name; });

// The virtual card on a bus where every access takes time_per_access.
class VirtualCardBus : public PortBus {
 public:
  explicit VirtualCardBus(timeline::VirtualTime time_per_access)
      : time_per_access_(time_per_access) {}

  uint8_t in(Port port) override {
    // Time moves before the access, and for ports off the card too, so polling alone carries the
    // card's clock forward.
    now_ += time_per_access_;
    return on_card(port) ? card.read(port - pc::SOUND_BLASTER_BASE, now_) : 0xFF;
  }
  void out(Port port, uint8_t value) override {
    now_ += time_per_access_;
    if (on_card(port)) card.write(port - pc::SOUND_BLASTER_BASE, value, now_);
  }

  // Must stay ahead of card: members are built in this order, and card's initializer uses dac.
  timeline::LevelTimeline dac{timeline::DAC_SILENT_LEVEL};
  pc::SoundBlaster card{dac};

 private:
  static bool on_card(Port port) {
    return port >= pc::SOUND_BLASTER_BASE &&
           port < pc::SOUND_BLASTER_BASE + pc::SOUND_BLASTER_PORTS;
  }

  timeline::VirtualTime time_per_access_;
  timeline::VirtualTime now_ = 0;
};

TEST(ProbeOnVirtualCard, FindsDspAndFmEveryTimeAndLeavesOutputOff) {
  VirtualCardBus bus(timeline::BUS_CYCLE_UNITS);
  // The second run shows that the first leaves the card in a state in which both parts can still
  // be found.
  EXPECT_EQ(probe_sound_card(bus), 7);
  EXPECT_EQ(probe_sound_card(bus), 7);
  EXPECT_TRUE(bus.dac.changes().empty());
}

// The FM test depends on time passing while the status is polled.
TEST(ProbeOnVirtualCard, FmTimerTestFailsWhenTimeStandsStill) {
  // With no time per access the timer never overflows, so the 2 for FM is missing, while the DSP's
  // 1 + 4 needs no time.
  VirtualCardBus bus(0);
  EXPECT_EQ(probe_sound_card(bus), 5);
}

}  // namespace
}  // namespace korvus::testing
