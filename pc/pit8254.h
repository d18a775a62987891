// The 8253/8254 interval timer: three counters with their modes, access
// orders and gates. A plain chip: time comes in as an argument, and a
// counter's output changes only at whole input clocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "timeline/virtual_time.h"

namespace korvus::pc {

// Control word bits 3 to 1; 6 and 7 are the chip's other names for 2 and 3.
enum class PitMode : uint8_t {
  terminal_count = 0,  // one-shot: low from the count's write until it runs out
  hardware_one_shot = 1,
  rate_generator = 2,  // low for one clock at the end of every period
  square_wave = 3,     // high for the first half of the period, low for the second
  software_strobe = 4,
  hardware_strobe = 5,
};

// Control word bits 5 and 4: how the count's bytes are written.
enum class PitAccess : uint8_t { latch = 0, low_only = 1, high_only = 2, low_then_high = 3 };

// The fields of a control word written to port 43h: bits 7 and 6 the
// counter (3 is the read-back command), 5 and 4 the access, 3 to 1 the mode,
// 0 BCD counting.
struct PitControlWord {
  uint8_t value = 0;

  constexpr int counter() const { return value >> 6; }
  constexpr PitAccess access() const { return static_cast<PitAccess>((value >> 4) & 0x03); }
  constexpr PitMode mode() const {
    const uint8_t bits = (value >> 1) & 0x07;
    // 6 and 7 are modes 2 and 3.
    return static_cast<PitMode>(bits >= 6 ? bits - 4 : bits);
  }
  constexpr bool bcd() const { return (value & 0x01) != 0; }
};

// One counter. Modes 0, 2 and 3 count; the strobe modes and mode 1 are
// accepted and hold their output high. Counting is binary: the BCD bit is
// not honoured. Every call that takes `now` expects the output changes due
// up to now to have been stepped already (next_change() > now).
//
//   mode 0, count 4:  ---+______________+------  low from the write, high
//                        write  load  +4            4 clocks after the load
//   mode 2, count 4:  ---------+__+--------+__+---  a rise every 4 clocks
//   mode 3, count 4:  ------+______+------+______+  2 clocks high, 2 low
class PitCounter {
 public:
  // A control word for this counter: the output takes the mode's starting
  // level and counting waits for a count.
  void control(PitMode mode, PitAccess access);
  // One byte of the count, in the access order. A complete count is loaded
  // on the next clock; in modes 2 and 3 a running counter takes it at its
  // next reload instead, so the rate follows every new count.
  void write(uint8_t value, timeline::VirtualTime now);
  void set_gate(bool high, timeline::VirtualTime now);

  // Which byte of a mode-0 count in low-then-high order comes next, if the
  // counter takes such counts. Every speaker pulse is one, so the board
  // writes them through the two inline calls below. Kept with each control
  // word and byte, so that a write is decoded once: the board's port and
  // this.
  enum class OneShotByte : uint8_t { none, low, high };
  OneShotByte one_shot_byte() const { return one_shot_byte_; }
  // The low byte stops counting and sets the output low at once, so a count
  // written before the last one ran out restarts the pulse.
  void write_one_shot_low(uint8_t value) {
    low_byte_ = value;
    one_shot_byte_ = OneShotByte::high;
    output_ = false;
    loaded_ = false;
    next_change_ = timeline::NEVER;
  }
  // The high byte completes the count, which is loaded on the next clock.
  void write_one_shot_high(uint8_t value, timeline::VirtualTime now) {
    one_shot_byte_ = OneShotByte::low;
    set_count(low_byte_ | uint32_t{value} << 8);
    start_one_shot(now);
  }
  // Both bytes, where the low byte comes next, the high one written at
  // `now`: what the two calls above leave, without the state between them.
  void write_one_shot_count(uint8_t low, uint8_t high, timeline::VirtualTime now) {
    set_count(low | uint32_t{high} << 8);
    start_one_shot(now);
  }

  bool output() const { return output_; }
  // When the output changes next, or NEVER.
  timeline::VirtualTime next_change() const { return next_change_; }
  // When the output rises next, or NEVER.
  timeline::VirtualTime next_rise() const {
    if (next_change_ == timeline::NEVER || !output_) return next_change_;
    return next_change_ + low_units_;
  }
  // Applies the change due at next_change() and returns the new output.
  // Inline: the timer and speaker counters step on every tick.
  bool step() {
    if (mode_ == PitMode::terminal_count) {
      output_ = true;
      next_change_ = timeline::NEVER;
      return true;
    }
    // The count in force now sets the next phase: a new count comes in here.
    output_ = !output_;
    next_change_ += output_ ? high_units_ : low_units_;
    return output_;
  }

  // Modes 2 and 3: the counter as it stands right after its rise at
  // `rise`, which is next_rise() or whole periods after it, as step() one by
  // one would leave it; a fall due at the rise itself (an empty high phase)
  // is left to step().
  void skip_to_rise(timeline::VirtualTime rise) {
    output_ = true;
    next_change_ = rise + high_units_;
  }

  // Mode 0: the output at `now`, a rise due by then counted, without a
  // branch on whether it is due, since that follows the pulse widths.
  bool one_shot_output_at(timeline::VirtualTime now) const {
    return output_ || next_change_ <= now;
  }

  PitMode mode() const { return mode_; }
  PitAccess access() const { return access_; }
  // Modes 2 and 3, whose output rises once every period().
  bool counts_periodically() const {
    return mode_ == PitMode::rate_generator || mode_ == PitMode::square_wave;
  }
  // The period of the count in force, its high and low phase together.
  timeline::VirtualTime period() const { return high_units_ + low_units_; }
  // The count last written in full, 1 to 65536 (a written 0 is 65536).
  uint32_t count() const { return count_; }

 private:
  // How long the output holds each level in a period of the count.
  void set_phases();
  // The load clock itself does not count: the output goes (or stays) low
  // and rises N clocks after it, N + 1 after the write. While the gate is
  // high the clocks still to count follow from next_change_ (set_gate
  // takes them from there).
  void start_one_shot(timeline::VirtualTime now) {
    output_ = false;
    loaded_ = true;
    start_clock_ = timeline::whole_clocks(now) + 1;
    if (gate_) [[likely]] {
      next_change_ = (start_clock_ + count_) * timeline::UNITS_PER_CLOCK;
    } else {
      remaining_clocks_ = count_;
      next_change_ = timeline::NEVER;
    }
  }
  // Binary counting: a count of 0 stands for 2^16.
  void set_count(uint32_t raw) { count_ = raw == 0 ? 0x10000 : raw; }
  void load(timeline::VirtualTime now);
  void start_period(uint64_t load_clock);

  PitMode mode_ = PitMode::square_wave;
  PitAccess access_ = PitAccess::low_then_high;
  bool high_byte_next_ = false;  // in the access orders other than a one-shot's
  OneShotByte one_shot_byte_ = OneShotByte::none;
  uint16_t low_byte_ = 0;  // not a char type, which would alias every field
  uint32_t count_ = 0x10000;
  bool gate_ = true;
  bool output_ = true;
  // A count has been loaded since the last control word.
  bool loaded_ = false;
  timeline::VirtualTime next_change_ = timeline::NEVER;
  timeline::VirtualTime high_units_ = 0;
  timeline::VirtualTime low_units_ = 0;
  // Mode 0: the clock after which counting starts or resumes, and the
  // clocks still to count from it (kept while the gate holds counting).
  uint64_t start_clock_ = 0;
  uint64_t remaining_clocks_ = 0;
};

class Pit8254 {
 public:
  static constexpr int COUNTERS = 3;

  // The counter a control word addresses, or COUNTERS for the read-back
  // command.
  static constexpr int control_target(uint8_t control) { return PitControlWord{control}.counter(); }

  // Port 43h. Latch and read-back commands change nothing: the counters
  // are not read back.
  void write_control(uint8_t control);
  // Ports 40h to 42h.
  void write_count(int index, uint8_t value, timeline::VirtualTime now) {
    counters_[static_cast<std::size_t>(index)].write(value, now);
  }

  PitCounter& counter(int index) { return counters_[static_cast<std::size_t>(index)]; }
  const PitCounter& counter(int index) const { return counters_[static_cast<std::size_t>(index)]; }

 private:
  std::array<PitCounter, COUNTERS> counters_{};
};

}  // namespace korvus::pc
