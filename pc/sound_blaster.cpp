/*
 * Answers the card's ports, given as offsets from its base: a DSP with a reset line, a few
 * commands and a read buffer, and two FM timers whose flags show in the status port. DSP bytes
 * arrive one at a time, and next_input_ tells whether the next is a command or the operand of the
 * one before. The timers move only when they are accessed, so the code here catches them up to
 * `now` before it uses their flags or changes their settings. Output changes go through
 * set_output() to the DAC timeline.
 */
#include "pc/sound_blaster.h"

namespace korvus::pc {
namespace {

// Ports as offsets from the base.
constexpr uint16_t RESET_OFFSET = 0x06;
constexpr uint16_t FM_INDEX_OFFSET = 0x08;  // status when read
constexpr uint16_t FM_DATA_OFFSET = 0x09;
constexpr uint16_t READ_DATA_OFFSET = 0x0A;
constexpr uint16_t READ_STATUS_OFFSET = 0x0E;

// Undriven bus lines read high.
constexpr uint8_t OPEN_BUS = 0xFF;
// A status with bit 7 clear (the other lines undriven): the read buffer
// holds nothing.
constexpr uint8_t STATUS_CLEAR = 0x7F;
constexpr uint8_t STATUS_DATA_WAITING = STATUS_CLEAR | 0x80;
constexpr uint8_t RESET_BIT = 0x01;
constexpr uint8_t RESET_ANSWER = 0xAA;

constexpr uint8_t COMMAND_OUTPUT_ON = 0xD1;
constexpr uint8_t COMMAND_OUTPUT_OFF = 0xD3;
constexpr uint8_t COMMAND_IDENTIFY = 0xE0;

constexpr uint8_t FM_TIMER1_PRESET = 0x02;
constexpr uint8_t FM_TIMER2_PRESET = 0x03;
constexpr uint8_t FM_TIMER_CONTROL = 0x04;
// Timer control bits: a flag reset ignores the other bits of its write.
constexpr uint8_t CONTROL_FLAGS_RESET = 0x80;
constexpr uint8_t CONTROL_MASK1 = 0x40;
constexpr uint8_t CONTROL_MASK2 = 0x20;
constexpr uint8_t CONTROL_START2 = 0x02;
constexpr uint8_t CONTROL_START1 = 0x01;
// Status bits.
constexpr uint8_t STATUS_IRQ = 0x80;
constexpr uint8_t STATUS_TIMER1 = 0x40;
constexpr uint8_t STATUS_TIMER2 = 0x20;

}  // namespace

// Accounts for all overflows up to now in one step. A masked timer keeps its rhythm but sets no
// flag.
void FmTimer::catch_up(timeline::VirtualTime now) {
  if (!running_ || now < next_overflow_) return;
  if (!masked_) flag_ = true;
  const timeline::VirtualTime length = period();
  // Moves to the first overflow after now, in whole periods so that the phase is kept. With an
  // overflow due at 100, a length of 30 and now at 165, 65 / 30 + 1 is 3 periods, which gives 190.
  // An overflow due exactly at now counts as past.
  next_overflow_ += ((now - next_overflow_) / length + 1) * length;
}

void FmTimer::control(bool start, bool masked, timeline::VirtualTime now) {
  // Overflows up to now must be judged by the old mask, before the new one replaces it.
  catch_up(now);
  masked_ = masked;
  // Only a stopped timer begins a new period; writing the start bit again leaves a running one in
  // phase.
  if (start && !running_) next_overflow_ = now + period();
  running_ = start;
}

SoundBlaster::SoundBlaster(timeline::LevelTimeline& dac) : dac_(dac) {}

uint8_t SoundBlaster::read(uint16_t offset, timeline::VirtualTime now) {
  switch (offset) {
    case FM_INDEX_OFFSET:
      return fm_status(now);
    case READ_DATA_OFFSET:
      return read_dsp_data();
    case WRITE_OFFSET:
      return WRITE_STATUS;
    case READ_STATUS_OFFSET:
      return read_buffer_.empty() ? STATUS_CLEAR : STATUS_DATA_WAITING;
    default:
      return OPEN_BUS;
  }
}

void SoundBlaster::write(uint16_t offset, uint8_t value, timeline::VirtualTime now) {
  switch (offset) {
    case RESET_OFFSET:
      write_reset(value, now);
      break;
    case FM_INDEX_OFFSET:
      fm_index_ = value;
      break;
    case FM_DATA_OFFSET:
      write_fm_data(value, now);
      break;
    case WRITE_OFFSET:
      write_dsp(value, now);
      break;
    default:
      break;
  }
}

// The reset line's falling edge restarts the DSP as at power-on, output off,
// and it announces itself with AAh.
void SoundBlaster::write_reset(uint8_t value, timeline::VirtualTime now) {
  const bool line = (value & RESET_BIT) != 0;
  if (reset_line_ && !line) {
    // A command still waiting for its operand is dropped, and the assign below discards any unread
    // answers.
    next_input_ = DspInput::command;
    read_buffer_.assign(1, RESET_ANSWER);
    set_output(false, timeline::DAC_SILENT_LEVEL, now);
  }
  reset_line_ = line;
}

void SoundBlaster::write_dsp_other(uint8_t value, timeline::VirtualTime now) {
  const DspInput input = next_input_;
  // This comes before the switch because run_command() sets next_input_ again for a command with
  // an operand; done afterwards, it would lose that operand.
  next_input_ = DspInput::command;
  switch (input) {
    case DspInput::command:
      run_command(value, now);
      break;
    case DspInput::dac_value:
      // The value is stored even while the output is off, and COMMAND_OUTPUT_ON then brings it to
      // the DAC.
      set_output(output_on_, value, now);
      break;
    case DspInput::identify_value:
      // The answer is the operand with every bit inverted: 55h gives AAh.
      read_buffer_.push_back(static_cast<uint8_t>(~value));
      break;
  }
}

// Commands this card does not know are taken and ignored.
void SoundBlaster::run_command(uint8_t command, timeline::VirtualTime now) {
  switch (command) {
    case COMMAND_DIRECT_DAC:
      next_input_ = DspInput::dac_value;
      break;
    case COMMAND_OUTPUT_ON:
      set_output(true, dac_value_, now);
      break;
    case COMMAND_OUTPUT_OFF:
      set_output(false, dac_value_, now);
      break;
    case COMMAND_IDENTIFY:
      next_input_ = DspInput::identify_value;
      break;
    default:
      break;
  }
}

uint8_t SoundBlaster::read_dsp_data() {
  // A read from an empty buffer returns the last byte again.
  if (!read_buffer_.empty()) {
    last_read_ = read_buffer_.front();
    read_buffer_.pop_front();
  }
  return last_read_;
}

void SoundBlaster::write_fm_data(uint8_t value, timeline::VirtualTime now) {
  // Both timers are settled first, so that an overflow from before a flag reset cannot set its
  // flag again afterwards.
  timer1_.catch_up(now);
  timer2_.catch_up(now);
  switch (fm_index_) {
    case FM_TIMER1_PRESET:
      timer1_.set_preset(value);
      break;
    case FM_TIMER2_PRESET:
      timer2_.set_preset(value);
      break;
    case FM_TIMER_CONTROL:
      if ((value & CONTROL_FLAGS_RESET) != 0) {
        timer1_.clear_flag();
        timer2_.clear_flag();
        break;
      }
      timer1_.control((value & CONTROL_START1) != 0, (value & CONTROL_MASK1) != 0, now);
      timer2_.control((value & CONTROL_START2) != 0, (value & CONTROL_MASK2) != 0, now);
      break;
    default:
      break;  // the sound registers are not modelled
  }
}

uint8_t SoundBlaster::fm_status(timeline::VirtualTime now) {
  timer1_.catch_up(now);
  timer2_.catch_up(now);
  uint8_t status = 0;
  // Either flag also sets bit 7: timer 1 alone reads as C0h, timer 2 alone as A0h and both as E0h.
  if (timer1_.flag()) status |= STATUS_IRQ | STATUS_TIMER1;
  if (timer2_.flag()) status |= STATUS_IRQ | STATUS_TIMER2;
  return status;
}

void SoundBlaster::set_output(bool on, uint8_t dac_value, timeline::VirtualTime now) {
  output_on_ = on;
  dac_value_ = dac_value;
  // While the output is off the timeline gets the silent level, but dac_value_ keeps the real one.
  dac_.change(now, output_on_ ? dac_value_ : timeline::DAC_SILENT_LEVEL);
}

SoundBlaster::State SoundBlaster::state() const {
  return {.reset_line = reset_line_,
          .next_input = next_input_,
          .read_buffer = read_buffer_,
          .last_read = last_read_,
          .output_on = output_on_,
          .dac_value = dac_value_,
          .fm_index = fm_index_,
          .timer1 = timer1_,
          .timer2 = timer2_};
}

// Sets the fields directly and not through set_output(), so restoring records no change in the DAC
// timeline.
void SoundBlaster::restore(const State& state) {
  reset_line_ = state.reset_line;
  next_input_ = state.next_input;
  read_buffer_ = state.read_buffer;
  last_read_ = state.last_read;
  output_on_ = state.output_on;
  dac_value_ = state.dac_value;
  fm_index_ = state.fm_index;
  timer1_ = state.timer1;
  timer2_ = state.timer2;
}

}  // namespace korvus::pc
