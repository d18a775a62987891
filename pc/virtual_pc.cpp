#include "pc/virtual_pc.h"

#include <algorithm>

namespace korvus::pc {

namespace {

constexpr Port PIC_DATA = 0x21;
constexpr Port PIT_COUNTER0 = 0x40;
constexpr Port PIT_COUNTER1 = 0x41;
constexpr Port PIT_CONTROL = 0x43;
constexpr Port SPEAKER_CONTROL = 0x61;

// Port 61h: bit 0 gates counter 2, bit 1 lets its output reach the speaker.
constexpr uint8_t GATE2_BIT = 0x01;
constexpr uint8_t SPEAKER_DATA_BIT = 0x02;

// What the BIOS leaves behind: the control words and counts of the three
// counters, the speaker off, and only the timer, keyboard, cascade and
// floppy lines open.
constexpr uint8_t BOOT_TIMER_CONTROL = 0x36;    // counter 0, low then high, mode 3
constexpr uint8_t BOOT_REFRESH_CONTROL = 0x74;  // counter 1, low then high, mode 2
constexpr uint8_t BOOT_REFRESH_COUNT = 18;
constexpr uint8_t BOOT_SPEAKER_CONTROL = 0xB6;  // counter 2, low then high, mode 3
constexpr uint16_t BOOT_SPEAKER_COUNT = 0x0533;
constexpr uint8_t BOOT_PORT_61H = 0x48;
constexpr uint8_t BOOT_PIC_MASK = 0xB8;

// Undriven bus lines read high.
constexpr uint8_t OPEN_BUS = 0xFF;

// The DSP's write port, which every card tick reads once and writes twice.
constexpr Port DSP_WRITE_PORT = SOUND_BLASTER_BASE + SoundBlaster::WRITE_OFFSET;

VirtualPc::State::Timeline timeline_state(const timeline::LevelTimeline& line) {
  const auto changes = line.changes();
  return {.changes = {changes.begin(), changes.end()}, .level = line.level()};
}

// A timeline with these changes and this level. Every change kept is an
// edge, so the first one given is kept when the level before it differs.
timeline::LevelTimeline timeline_from(const VirtualPc::State::Timeline& state) {
  const auto& changes = state.changes;
  timeline::LevelTimeline line(changes.empty() ? state.level
                                               : static_cast<uint8_t>(changes.front().level ^ 1));
  for (const timeline::LevelChange& change : changes) line.change(change.time, change.level);
  return line;
}

}  // namespace

VirtualPc::VirtualPc(PcConfig config)
    : config_(config),
      dsp_write_port_(config.card == Card::sound_blaster ? DSP_WRITE_PORT : NO_PORT) {
  pit_.write_control(BOOT_TIMER_CONTROL);
  pit_.write_count(0, 0, now_);
  pit_.write_count(0, 0, now_);
  pit_.write_control(BOOT_REFRESH_CONTROL);
  pit_.write_count(1, BOOT_REFRESH_COUNT, now_);
  pit_.write_count(1, 0, now_);
  pit_.write_control(BOOT_SPEAKER_CONTROL);
  pit_.write_count(2, BOOT_SPEAKER_COUNT & 0xFF, now_);
  pit_.write_count(2, BOOT_SPEAKER_COUNT >> 8, now_);
  speaker_control_ = BOOT_PORT_61H;
  speaker_heard_ = (BOOT_PORT_61H & SPEAKER_DATA_BIT) != 0;
  pit_.counter(SPEAKER_COUNTER).set_gate((BOOT_PORT_61H & GATE2_BIT) != 0, now_);
  pic_.write_mask(BOOT_PIC_MASK);
  vectors_[TIMER_VECTOR] = bios_.timer_vector();
  vectors_[KEYBOARD_VECTOR] = bios_.keyboard_vector();
  note_timer_change();
}

VirtualPc::State VirtualPc::snapshot() const {
  return {.now = now_,
          .next_tick = next_tick_,
          .tick_period = tick_period_,
          .next_batch = next_batch_,
          .interrupts_enabled = interrupts_enabled_,
          .pit = pit_,
          .pic = pic_,
          .keyboard = keyboard_,
          .bios = bios_.state(),
          .speaker_control = speaker_control_,
          .speaker_heard = speaker_heard_,
          .speaker = timeline_state(speaker_),
          .dac = timeline_state(dac_),
          .sound_blaster = sound_blaster_.state(),
          .vectors = vectors_,
          .files = files_.positions()};
}

void VirtualPc::restore(const State& state) {
  now_ = state.now;
  next_tick_ = state.next_tick;
  tick_period_ = state.tick_period;
  next_batch_ = state.next_batch;
  interrupts_enabled_ = state.interrupts_enabled;
  pit_ = state.pit;
  pic_ = state.pic;
  keyboard_ = state.keyboard;
  bios_.restore(state.bios);
  speaker_control_ = state.speaker_control;
  speaker_heard_ = state.speaker_heard;
  speaker_ = timeline_from(state.speaker);
  dac_ = timeline_from(state.dac);
  sound_blaster_.restore(state.sound_blaster);
  vectors_ = state.vectors;
  files_.restore(state.files);
  note_next_stop();
}

uint8_t VirtualPc::speaker_level() const {
  // As counter 2 stands now: the changes due count, though the counter
  // takes them only at the next access that needs them or at a flush.
  PitCounter counter = pit_.counter(SPEAKER_COUNTER);
  while (counter.next_change() <= now_) counter.step();
  return static_cast<uint8_t>(speaker_heard_ & counter.output());
}

// Apart from the unlogged path, so that the access path keeps no state
// across a call.
uint8_t VirtualPc::logged_in(Port port, timeline::VirtualTime at) {
  const uint8_t value = read_port(port, at);
  log_.in(at, port, value);
  return value;
}

void VirtualPc::logged_out(Port port, uint8_t value, timeline::VirtualTime at) {
  log_.out(at, port, value);
  write_port(port, value, at);
}

uint8_t VirtualPc::read_port(Port port, timeline::VirtualTime at) {
  switch (port) {
    case PIC_COMMAND:
      raise_timer_requests(at);
      return pic_.read_command();
    case PIC_DATA:
      return pic_.mask();
    case SPEAKER_CONTROL:
      return speaker_control_;
    default:
      break;
  }
  const uint16_t card_offset = static_cast<uint16_t>(port - SOUND_BLASTER_BASE);
  if (config_.card == Card::sound_blaster && card_offset < SOUND_BLASTER_PORTS) {
    return sound_blaster_.read(card_offset, at);
  }
  // The counters are not read back; nothing else answers.
  return OPEN_BUS;
}

void VirtualPc::write_port(Port port, uint8_t value, timeline::VirtualTime at) {
  switch (port) {
    case PIC_COMMAND:
      pic_.write_command(value);
      return;
    case PIC_DATA:
      pic_.write_mask(value);
      return;
    case PIT_COUNTER2:
      write_speaker_count(value, at);
      return;
    case PIT_COUNTER0:
    case PIT_COUNTER1:
    case PIT_CONTROL:
      write_timer(port, value, at);
      return;
    case SPEAKER_CONTROL:
      write_speaker_control(value, at);
      return;
    default:
      break;
  }
  const uint16_t card_offset = static_cast<uint16_t>(port - SOUND_BLASTER_BASE);
  if (config_.card == Card::sound_blaster && card_offset < SOUND_BLASTER_PORTS) {
    sound_blaster_.write(card_offset, value, at);
  }
}

void VirtualPc::write_timer(Port port, uint8_t value, timeline::VirtualTime at) {
  const int index = port == PIT_CONTROL ? Pit8254::control_target(value) : port - PIT_COUNTER0;
  // The counter's changes due before this access happen before it.
  if (index == TIMER_COUNTER) raise_timer_requests(at);
  if (index == SPEAKER_COUNTER) catch_up_speaker(at);
  if (port == PIT_CONTROL) {
    pit_.write_control(value);
  } else {
    pit_.write_count(index, value, at);
  }
  if (index == TIMER_COUNTER) note_timer_change();
  if (index == SPEAKER_COUNTER) speaker_.change(at, stepped_speaker_level());
}

void VirtualPc::write_speaker_count(uint8_t value, timeline::VirtualTime at) {
  PitCounter& counter = pit_.counter(SPEAKER_COUNTER);
  if (counter.next_change() <= at) catch_up_speaker(at);
  counter.write(value, at);
  speaker_.change(at, stepped_speaker_level());
}

void VirtualPc::write_speaker_control(uint8_t value, timeline::VirtualTime at) {
  catch_up_speaker(at);
  speaker_control_ = value;
  speaker_heard_ = (value & SPEAKER_DATA_BIT) != 0;
  pit_.counter(SPEAKER_COUNTER).set_gate((value & GATE2_BIT) != 0, at);
  speaker_.change(at, stepped_speaker_level());
}

void VirtualPc::catch_up_speaker(timeline::VirtualTime until) {
  PitCounter& counter = pit_.counter(SPEAKER_COUNTER);
  while (counter.next_change() <= until) {
    const timeline::VirtualTime time = counter.next_change();
    counter.step();
    speaker_.change(time, stepped_speaker_level());
  }
}

void VirtualPc::raise_timer_requests(timeline::VirtualTime until) {
  settle_timer();
  PitCounter& counter = pit_.counter(TIMER_COUNTER);
  while (counter.next_change() <= until) {
    // IRQ0 takes the rising edge of the counter's output.
    if (counter.step()) pic_.request(TIMER_LINE);
  }
  next_tick_ = counter.next_rise();
}

// The fast path leaves the counter at an earlier rise, or at the fall
// before it, and next_tick_ whole periods on from it.
void VirtualPc::settle_timer() {
  PitCounter& counter = pit_.counter(TIMER_COUNTER);
  if (counter.next_rise() != next_tick_) counter.skip_to_rise(next_tick_ - tick_period_);
}

void VirtualPc::note_timer_change() {
  const PitCounter& counter = pit_.counter(TIMER_COUNTER);
  next_tick_ = counter.next_rise();
  tick_period_ = counter.counts_periodically() ? counter.period() : 0;
  note_next_stop();
}

void VirtualPc::raise_key_request() {
  if (keyboard_.raise_due(now_)) pic_.request(KEYBOARD_LINE);
  note_next_stop();
}

void VirtualPc::deliver_key_after_tick() {
  // Only counter 0 raises requests inside a handler, and IRQ0 is not
  // delivered twice in a wait, so only the key's line can be delivered
  // after the tick; a rise that the handler let pass keeps it waiting.
  if (next_tick_ <= now_) raise_timer_requests(now_);
  raise_key_request();
  const int line = pic_.deliverable();
  if (line != Pic8259::NO_LINE && line != TIMER_LINE)
    deliver_due_interrupts(line, 1u << TIMER_LINE);
}

void VirtualPc::wait_for_any_event() {
  timeline::VirtualTime idle_until = timeline::NEVER;
  for (;;) {
    if (now_ >= next_batch_) [[unlikely]]
      end_batch();
    raise_requests();
    if (interrupts_enabled_) {
      const int line = pic_.deliverable();
      if (line != Pic8259::NO_LINE) return deliver_due_interrupts(line);
    }
    timeline::VirtualTime next = next_interrupt_source();
    if (next == timeline::NEVER) {
      // Nothing can interrupt this wait: a bounded step keeps the caller
      // from hanging, and the batches go on polling for keys.
      if (idle_until == timeline::NEVER) idle_until = now_ + IDLE_STEP_UNITS;
      if (now_ >= idle_until) return;
      next = idle_until;
    }
    now_ = std::min(next, next_batch_);
  }
}

// Each line is delivered at most once per wait, so that a handler that
// outlasts its period makes the next interrupt late instead of starving the
// main program.
void VirtualPc::deliver_due_interrupts(int line, unsigned delivered) {
  do {
    delivered |= 1u << line;
    pic_.acknowledge(line);
    deliver(line);
    raise_requests();
    line = pic_.deliverable();
  } while (line != Pic8259::NO_LINE && (delivered >> line & 1) == 0);
  // The keyboard handler has taken its event, which lets the next come.
  note_next_stop();
}

timeline::VirtualTime VirtualPc::next_interrupt_source() const {
  if (!interrupts_enabled_) return timeline::NEVER;
  timeline::VirtualTime next = timeline::NEVER;
  if (pic_.could_pass(TIMER_LINE)) next = next_tick_;
  if (pic_.could_pass(KEYBOARD_LINE)) next = std::min(next, keyboard_.next_event_time());
  return next;
}

void VirtualPc::flush() {
  catch_up_speaker(now_);
  if (sink_ != nullptr) sink_->deliver_timelines(speaker_, dac_, now_);
  speaker_.clear();
  dac_.clear();
}

void VirtualPc::end_batch() {
  flush();
  if (keys_ != nullptr) {
    while (const auto key = keys_->poll_key()) keyboard_.schedule(now_, *key);
  }
  next_batch_ = now_ + config_.batch_units;
  note_next_stop();
}

}  // namespace korvus::pc
