#include "pc/pit8254.h"

#include <algorithm>

namespace korvus::pc {

namespace {

constexpr timeline::VirtualTime at_clock(uint64_t clock) {
  return clock * timeline::UNITS_PER_CLOCK;
}

}  // namespace

void PitCounter::control(PitMode mode, PitAccess access) {
  mode_ = mode;
  access_ = access;
  high_byte_next_ = false;
  one_shot_byte_ = mode == PitMode::terminal_count && access == PitAccess::low_then_high
                       ? OneShotByte::low
                       : OneShotByte::none;
  loaded_ = false;
  next_change_ = timeline::NEVER;
  output_ = mode != PitMode::terminal_count;
  set_phases();
}

void PitCounter::write(uint8_t value, timeline::VirtualTime now) {
  switch (one_shot_byte()) {
    case OneShotByte::low:
      return write_one_shot_low(value);
    case OneShotByte::high:
      return write_one_shot_high(value, now);
    case OneShotByte::none:
      break;
  }
  uint32_t raw = 0;
  switch (access_) {
    case PitAccess::low_only:
      raw = value;
      break;
    case PitAccess::high_only:
      raw = uint32_t{value} << 8;
      break;
    case PitAccess::low_then_high:
      if (!high_byte_next_) {
        low_byte_ = value;
        high_byte_next_ = true;
        return;
      }
      high_byte_next_ = false;
      raw = low_byte_ | uint32_t{value} << 8;
      break;
    case PitAccess::latch:
      return;  // a latch command never becomes the access order
  }
  set_count(raw);
  set_phases();
  load(now);
}

void PitCounter::load(timeline::VirtualTime now) {
  const uint64_t load_clock = timeline::whole_clocks(now) + 1;
  switch (mode_) {
    case PitMode::terminal_count:
      start_one_shot(now);
      break;
    case PitMode::rate_generator:
    case PitMode::square_wave:
      if (!loaded_) {
        loaded_ = true;
        if (gate_) start_period(load_clock);
      }
      // A running counter takes the new count at its next reload.
      break;
    default:
      loaded_ = true;
      break;
  }
}

void PitCounter::start_period(uint64_t load_clock) {
  output_ = true;
  next_change_ = at_clock(load_clock) + high_units_;
}

// Mode 3 holds an odd count's extra clock high; mode 2 goes low for the
// last clock of each period.
void PitCounter::set_phases() {
  const bool square = mode_ == PitMode::square_wave;
  high_units_ = at_clock(square ? (count_ + 1) / 2 : count_ - 1);
  low_units_ = at_clock(square ? count_ / 2 : 1);
}

void PitCounter::set_gate(bool high, timeline::VirtualTime now) {
  if (high == gate_) return;
  gate_ = high;
  if (mode_ == PitMode::terminal_count) {
    if (!loaded_ || output_) return;  // no pulse is running
    if (!high) {
      remaining_clocks_ = timeline::whole_clocks(next_change_) -
                          std::max(timeline::whole_clocks(now), start_clock_);
      next_change_ = timeline::NEVER;
    } else {
      start_clock_ = std::max(timeline::whole_clocks(now), start_clock_);
      next_change_ = at_clock(start_clock_ + remaining_clocks_);
    }
    return;
  }
  if (!counts_periodically()) return;
  if (!high) {
    // A low gate sets the output high at once and stops the count; a rising
    // gate reloads it on the next clock.
    output_ = true;
    next_change_ = timeline::NEVER;
  } else if (loaded_) {
    start_period(timeline::whole_clocks(now) + 1);
  }
}

void Pit8254::write_control(uint8_t control) {
  const PitControlWord word{control};
  const int target = word.counter();
  const PitAccess access = word.access();
  if (target >= COUNTERS || access == PitAccess::latch) return;
  counters_[static_cast<std::size_t>(target)].control(word.mode(), access);
}

}  // namespace korvus::pc
