// The virtual PC: one board that wires the timer, the interrupt controller,
// port 61h and the speaker, the keyboard, a small BIOS, the Sound Blaster
// and DOS services on host files behind the platform interfaces.
//
// Time moves by one bus cycle for every port access and otherwise only in
// wait_for_interrupt(), the one place where interrupts are delivered.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <type_traits>
#include <vector>

#include "pc/bios.h"
#include "pc/host_files.h"
#include "pc/key_source.h"
#include "pc/keyboard.h"
#include "pc/pic8259.h"
#include "pc/pit8254.h"
#include "pc/port_log.h"
#include "pc/sound_blaster.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::pc {

enum class Card : uint8_t { sound_blaster, none };

// The device timelines go to the sink, and keys are polled, once per batch
// of this much virtual time (and on flush()).
inline constexpr timeline::VirtualTime BATCH_UNITS = timeline::UNITS_PER_SECOND / 250;

struct PcConfig {
  Card card = Card::sound_blaster;
  // A run that reads no keys and keeps no real time may take longer
  // batches: fewer deliveries cost less, and the sound is the same.
  timeline::VirtualTime batch_units = BATCH_UNITS;
};
// A wait in which no interrupt can come lets this much time pass and returns.
inline constexpr timeline::VirtualTime IDLE_STEP_UNITS = timeline::UNITS_PER_SECOND / 1000;

class VirtualPc final : public Hardware, public DosServices {
 public:
  // The PC as its BIOS leaves it: counter 0 in mode 3 at 65536, counter 1
  // in mode 2 at 18, counter 2 in mode 3 at 0533h, port 61h at 48h, the
  // mask at B8h, interrupts enabled, the BIOS handlers on vectors 8 and 9.
  explicit VirtualPc(PcConfig config = {});
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Where the runtime opens, closes and sizes the files that DOS reads.
  HostFiles& files() { return files_; }
  // nullptr (the default) discards the device timelines.
  void set_device_sink(timeline::DeviceSink* sink) { sink_ = sink; }
  // The batches from the next one on; see PcConfig::batch_units.
  void set_batch_units(timeline::VirtualTime units) { config_.batch_units = units; }
  // Polled once per batch inside wait_for_interrupt(); nullptr for none.
  void set_key_source(KeySource* keys) { keys_ = keys; }
  // nullptr: no log. The file stays the caller's.
  void set_port_log(std::FILE* log) {
    log_.set_file(log);
    note_next_stop();
  }
  // A key pressed at `at` and released KEY_HOLD_UNITS later.
  void schedule_key(timeline::VirtualTime at, uint8_t character) {
    keyboard_.schedule(at, character);
    note_next_stop();
  }
  timeline::VirtualTime now() const { return now_; }
  // Hands the device timelines up to now to the sink.
  void flush();

  // The chips' state, for inspection. Counter 2 shows the output changes
  // due by now once the speaker is next accessed or flushed;
  // speaker_level() counts them already, as a flush now would. Counter 0 is
  // brought up to now first, which latches the IRQ0 requests due by then,
  // as the next access that looked at them would.
  const Pit8254& timer() {
    raise_timer_requests(now_);
    return pit_;
  }
  const Pic8259& interrupt_controller() const { return pic_; }
  uint8_t speaker_control() const { return speaker_control_; }
  uint8_t speaker_level() const;
  uint8_t dac_level() const { return dac_.level(); }

  // The whole board as it stands, for a run's checkpoint: the time, the
  // batch, the chips, the BIOS, the vectors, the timelines not yet handed
  // on and where the host files are read. restore() puts it back in this
  // board (the vectors' handlers are this run's); the sink, the key
  // source, the port log and the batch length stay as they are set.
  struct State;
  State snapshot() const;
  void restore(const State& state);

  // Hardware. A caller that knows the board's type (the tick entries made
  // for it) always gets the accesses inline, so that a constant port is
  // decoded as it compiles, not on every access.
  [[gnu::always_inline]] uint8_t in(Port port) override;
  [[gnu::always_inline]] void out(Port port, uint8_t value) override;
  [[gnu::always_inline]] void out_pair(Port port, uint8_t first, uint8_t second) override;
  void disable_interrupts() override { interrupts_enabled_ = false; }
  void enable_interrupts() override { interrupts_enabled_ = true; }
  bool interrupts_enabled() const override { return interrupts_enabled_; }
  void restore_interrupts(bool enabled) override { interrupts_enabled_ = enabled; }
  uint16_t bios_tick_count() const override { return bios_.tick_count(); }
  void set_bios_tick_count(uint16_t count) override { bios_.set_tick_count(count); }
  bool push_sp_keeps_value() override { return true; }  // an 80286 or later
  void wait_for_interrupt() override {
    wait_for_interrupt_with<nullptr>([](void*, VirtualPc&) {});
  }
  // The same wait, for a caller that knows what `timer_handler` does as
  // tick(context, *this): a tick delivered to that handler runs `tick` in
  // its place, which the compiler can then inline into the caller's loop
  // with this board as the hardware. Any other handler is called as in
  // every wait.
  template <InterruptHandler timer_handler, typename Tick>
  [[gnu::always_inline]] inline void wait_for_interrupt_with(Tick&& tick);

  // DosServices; none of them takes virtual time.
  InterruptVector get_vector(uint8_t number) override { return vectors_[number]; }
  void set_vector(uint8_t number, InterruptVector vector) override {
    vectors_[number] = vector;
    if (number == TIMER_VECTOR) note_next_stop();
  }
  DosRead read(FileHandle handle, uint8_t* destination, uint16_t count) override {
    return files_.read(handle, destination, count);
  }
  uint8_t direct_console_input() override { return bios_.take_character(); }

 private:
  static constexpr Port PIC_COMMAND = 0x20;
  static constexpr Port PIT_COUNTER2 = 0x42;
  static constexpr int SPEAKER_COUNTER = 2;
  static constexpr int TIMER_COUNTER = 0;
  static constexpr int TIMER_LINE = 0;
  static constexpr int KEYBOARD_LINE = 1;
  // The BIOS points the controller's lines at vectors 8 to 15.
  static constexpr uint8_t IRQ_BASE_VECTOR = TIMER_VECTOR;

  // A tick's path (out 42h twice, out 20h, one delivery) stays free of
  // allocation and of calls that make it save registers; the attributes
  // keep the rarer paths out of it.
  [[gnu::noinline]] uint8_t logged_in(Port port, timeline::VirtualTime at);
  [[gnu::noinline]] void logged_out(Port port, uint8_t value, timeline::VirtualTime at);
  // The speaker input as counter 2 stands, its due changes stepped.
  uint8_t stepped_speaker_level() const;
  uint8_t read_port(Port port, timeline::VirtualTime at);
  [[gnu::noinline]] void write_port(Port port, uint8_t value, timeline::VirtualTime at);
  void write_timer(Port port, uint8_t value, timeline::VirtualTime at);
  [[gnu::always_inline]] void begin_pulse(uint8_t low, timeline::VirtualTime at,
                                          std::optional<uint8_t> high = std::nullopt);
  [[gnu::noinline]] void write_speaker_count(uint8_t value, timeline::VirtualTime at);
  void write_speaker_control(uint8_t value, timeline::VirtualTime at);
  // Puts counter 2's output changes up to `until` into the speaker timeline.
  // Out of line, like the other rare paths of a tick, so that the tick's
  // path keeps only the board in a saved register.
  [[gnu::noinline]] void catch_up_speaker(timeline::VirtualTime until);
  // Latches IRQ0 for counter 0's rises up to `until`, with the counter
  // stepped up to it.
  [[gnu::noinline]] void raise_timer_requests(timeline::VirtualTime until);
  // Brings counter 0 to the last rise that a wait's fast path delivered.
  void settle_timer();
  // Sets next_tick_, tick_period_ and next_stop_ after a write to counter 0.
  void note_timer_change();
  inline void raise_requests();
  // Moves a due key event into the controller and raises IRQ1.
  [[gnu::noinline]] void raise_key_request();
  // Sets next_stop_ after a change of the batch, of the key events, of
  // counter 0, of the timer's vector or of the log.
  void note_next_stop() {
    next_stop_ = tick_period_ == 0 || log_.enabled() || vectors_[TIMER_VECTOR].handler == nullptr
                     ? 0
                     : std::min(next_batch_, keyboard_.next_event_time());
  }
  // After a tick's delivery: a key event due by then is raised and
  // delivered in the same wait.
  [[gnu::noinline]] void deliver_key_after_tick();
  // Delivers from `line` on; `delivered` holds a bit for each line that
  // this wait has delivered already.
  [[gnu::noinline]] void deliver_due_interrupts(int line, unsigned delivered = 0);
  // Logs the delivery of a line that has just gone in service and runs its
  // handler.
  inline void deliver(int line);
  inline void run_handler(int line);
  template <InterruptHandler expected = nullptr, typename Tick = void (*)(void*, VirtualPc&)>
  [[gnu::always_inline]] inline void call_handler(InterruptVector vector, Tick&& tick = nullptr);
  timeline::VirtualTime next_interrupt_source() const;
  inline bool tick_comes_next(timeline::VirtualTime rise) const;
  [[gnu::noinline]] void wait_for_any_event();
  // Apart from the waits, as a rare path (and so that a profile tells the
  // batches' hand-over from the ticks).
  [[gnu::noinline]] void end_batch();

  // What every access and every tick reads comes first.
  timeline::VirtualTime now_ = 0;
  // Counter 0's period while it counts periodically, else 0. A wait's fast
  // path only moves next_tick_ on by it and leaves the counter itself
  // where it was (settle_timer), since nothing looks at it between rises.
  // Between now_ and next_tick_, whose stores the compiler would otherwise
  // pair through a vector register.
  timeline::VirtualTime tick_period_ = 0;
  // Counter 0's next rise, kept by every change of counter 0 (all of them
  // here), since every wait starts from it.
  timeline::VirtualTime next_tick_ = timeline::NEVER;
  PortLog log_;
  bool interrupts_enabled_ = true;
  PcConfig config_;
  timeline::VirtualTime next_batch_ = config_.batch_units;
  // The earlier of the batch's end and the next key event, or 0 while
  // counter 0 does not count periodically, the accesses are logged or the
  // timer's vector holds no handler: the first time at which a wait has
  // more to do than deliver a tick to its handler.
  timeline::VirtualTime next_stop_ = 0;
  // Wider than any port.
  static constexpr uint32_t NO_PORT = 0x10000;
  // The DSP's write port while the card is there, else a value no port has,
  // so that the card tick's accesses are found with one comparison.
  uint32_t dsp_write_port_ = NO_PORT;
  Pit8254 pit_;
  Pic8259 pic_;
  Keyboard keyboard_;
  Bios bios_{pic_, keyboard_};
  uint8_t speaker_control_ = 0;
  // Port 61h bit 1, apart, for every pulse edge.
  bool speaker_heard_ = false;
  timeline::LevelTimeline speaker_{0};
  timeline::LevelTimeline dac_{timeline::DAC_SILENT_LEVEL};
  SoundBlaster sound_blaster_{dac_};
  std::array<InterruptVector, 256> vectors_{};
  HostFiles files_;
  timeline::DeviceSink* sink_ = nullptr;
  KeySource* keys_ = nullptr;
};

struct VirtualPc::State {
  // A timeline's changes since its last hand-over, and its level.
  struct Timeline {
    std::vector<timeline::LevelChange> changes;
    uint8_t level = 0;
  };

  timeline::VirtualTime now = 0;
  timeline::VirtualTime next_tick = timeline::NEVER;
  timeline::VirtualTime tick_period = 0;
  timeline::VirtualTime next_batch = 0;
  bool interrupts_enabled = true;
  Pit8254 pit;
  Pic8259 pic;
  Keyboard keyboard;
  Bios::State bios;
  uint8_t speaker_control = 0;
  bool speaker_heard = false;
  Timeline speaker;
  Timeline dac;
  SoundBlaster::State sound_blaster;
  std::array<InterruptVector, 256> vectors{};
  HostFiles::Positions files;
};

// The access paths and the wait of every tick, here so that a caller that
// knows the board's type gets them inlined.

inline uint8_t VirtualPc::stepped_speaker_level() const {
  // Without a branch: it runs for every pulse edge.
  return static_cast<uint8_t>(speaker_heard_ & pit_.counter(SPEAKER_COUNTER).output());
}

inline uint8_t VirtualPc::in(Port port) {
  const timeline::VirtualTime at = now_;
  now_ += timeline::BUS_CYCLE_UNITS;
  if (log_.enabled()) [[unlikely]]
    return logged_in(port, at);
  // The card tick's status read, without the general decoding.
  if (port == dsp_write_port_) return SoundBlaster::WRITE_STATUS;
  return read_port(port, at);
}

inline void VirtualPc::out(Port port, uint8_t value) {
  const timeline::VirtualTime at = now_;
  now_ += timeline::BUS_CYCLE_UNITS;
  if (log_.enabled()) [[unlikely]]
    return logged_out(port, value, at);
  // The ports of every tick first, each inline or a tail call.
  if (port == PIT_COUNTER2) {
    PitCounter& counter = pit_.counter(SPEAKER_COUNTER);
    switch (counter.one_shot_byte()) {
      case PitCounter::OneShotByte::high:
        // No output changes: it is low since the low byte.
        return counter.write_one_shot_high(value, at);
      case PitCounter::OneShotByte::low:
        return begin_pulse(value, at);
      case PitCounter::OneShotByte::none:
        break;
    }
    return write_speaker_count(value, at);
  }
  if (port == PIC_COMMAND) return pic_.write_command(value);
  if (port == dsp_write_port_) return sound_blaster_.write_dsp(value, at);
  write_port(port, value, at);
}

inline void VirtualPc::out_pair(Port port, uint8_t first, uint8_t second) {
  // Every speaker tick's pulse: a one-shot count in two bytes, decoded once.
  PitCounter& counter = pit_.counter(SPEAKER_COUNTER);
  if (port == PIT_COUNTER2 && !log_.enabled() &&
      counter.one_shot_byte() == PitCounter::OneShotByte::low) {
    // The time moves on after the edges are stored, which could alias it
    // for all the compiler knows: the next access then finds it in a
    // register. Read again rather than kept, so that nothing is kept across
    // the timeline's growth.
    begin_pulse(first, now_, second);
    now_ += 2 * timeline::BUS_CYCLE_UNITS;
    return;
  }
  out(port, first);
  out(port, second);
}

// The last pulse has ended before this write or not, as its width was. Its
// end is taken here rather than when the tick is delivered, so that both
// edges go into the timeline in one step and without a branch on the
// width; a change that is no edge is dropped. With `high`, the count's high
// byte follows a bus cycle later; it is taken before the edges go into the
// timeline, so that nothing has to be kept across the timeline's growth.
inline void VirtualPc::begin_pulse(uint8_t low, timeline::VirtualTime at,
                                   std::optional<uint8_t> high) {
  PitCounter& counter = pit_.counter(SPEAKER_COUNTER);
  const timeline::VirtualTime end = counter.next_change();
  // The low byte restarts the counter, so the rise need not be stepped.
  const auto level_before = static_cast<uint8_t>(speaker_heard_ & counter.one_shot_output_at(at));
  if (high) {
    counter.write_one_shot_count(low, *high, at + timeline::BUS_CYCLE_UNITS);
  } else {
    counter.write_one_shot_low(low);
  }
  speaker_.change_twice(end, level_before, at, 0);
}

inline bool VirtualPc::tick_comes_next(timeline::VirtualTime rise) const {
  // The rise still to come (a fall of counter 0 due before it raises
  // nothing), no batch or key event up to it, and IRQ0 free to pass; timeline::NEVER
  // fails the batch test.
  return interrupts_enabled_ && rise > now_ && rise < next_stop_ && pic_.idle_and_open(TIMER_LINE);
}

inline void VirtualPc::raise_requests() {
  if (next_tick_ <= now_) raise_timer_requests(now_);
  if (keyboard_.next_event_time() <= now_) [[unlikely]]
    raise_key_request();
}

inline void VirtualPc::deliver(int line) {
  if (log_.enabled()) [[unlikely]]
    log_.irq(now_, line);
  run_handler(line);
}

// Counter 2's output changes are left for the next access that needs them
// (every access to the speaker's ports catches them up first) or for the
// flush, which puts them into the timeline in time order all the same.
inline void VirtualPc::run_handler(int line) {
  const InterruptVector vector = vectors_[IRQ_BASE_VECTOR + line];
  if (vector.handler != nullptr) call_handler(vector);
}

template <InterruptHandler expected, typename Tick>
inline void VirtualPc::call_handler(InterruptVector vector, Tick&& tick) {
  // The processor clears the interrupt flag on entry, and IRET restores the
  // flag it had, which let the interrupt in.
  interrupts_enabled_ = false;
  // Told apart as template arguments: under UBSan, comparing a function's
  // address with nullptr is not a constant expression.
  if constexpr (!std::is_same_v<std::integral_constant<InterruptHandler, expected>,
                                std::integral_constant<InterruptHandler, nullptr>>) {
    if (vector.handler == expected) [[likely]] {
      tick(vector.context, *this);
      interrupts_enabled_ = true;
      return;
    }
  }
  vector.call();
  interrupts_enabled_ = true;
}

template <InterruptHandler timer_handler, typename Tick>
inline void VirtualPc::wait_for_interrupt_with(Tick&& tick) {
  // Nearly every wait ends at counter 0's next rise with nothing before it;
  // this is what the general loop does then, in one pass. Counter 0 counts
  // periodically (see next_stop_), so its next rise is one period on.
  const timeline::VirtualTime rise = next_tick_;
  if (!tick_comes_next(rise)) [[unlikely]]
    return wait_for_any_event();
  now_ = rise;
  next_tick_ = rise + tick_period_;
  // The rise's request, taken as it comes, for the handler that is there;
  // nothing is logged on this path (see next_stop_).
  pic_.acknowledge_at_once(TIMER_LINE);
  call_handler<timer_handler>(vectors_[TIMER_VECTOR], tick);
  // A key event that the handler's accesses have let come due is delivered
  // in this wait. A rise of counter 0 that they have let pass is latched by
  // the next access or wait that looks at the controller or the counter:
  // the next wait's fast path is closed to it (rise > now_ fails).
  if (keyboard_.next_event_time() <= now_) [[unlikely]]
    deliver_key_after_tick();
}

}  // namespace korvus::pc
