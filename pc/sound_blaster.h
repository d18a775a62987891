// The virtual Sound Blaster: its DSP (reset, read and write ports, direct
// DAC output, speaker on and off, identification) and the FM chip's timers
// and status, enough for detection. A plain chip: it knows only its own
// registers and takes the current time as an argument.
#pragma once

#include <cstdint>
#include <deque>

#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::pc {

inline constexpr uint16_t SOUND_BLASTER_BASE = 0x220;
inline constexpr uint16_t SOUND_BLASTER_PORTS = 0x10;

// The FM chip counts in steps of 288 of its clocks, which on a PC runs at
// three times the timer input clock: 96 timer clocks (80.5 us) per step of
// timer 1, four times that for timer 2.
inline constexpr timeline::VirtualTime FM_TIMER1_STEP_UNITS = 96 * timeline::UNITS_PER_CLOCK;
inline constexpr timeline::VirtualTime FM_TIMER2_STEP_UNITS = 4 * FM_TIMER1_STEP_UNITS;

// One of the FM chip's two timers: it counts up from its preset and raises
// its flag (unless masked) each time it passes FFh, reloading the preset.
class FmTimer {
 public:
  explicit FmTimer(timeline::VirtualTime step_units) : step_units_(step_units) {}

  // Applies every overflow up to now; call before any change.
  void catch_up(timeline::VirtualTime now);
  void set_preset(uint8_t preset) { preset_ = preset; }
  // Loads the preset and starts counting on a rising start bit.
  void control(bool start, bool masked, timeline::VirtualTime now);
  void clear_flag() { flag_ = false; }
  bool flag() const { return flag_; }

 private:
  timeline::VirtualTime period() const {
    return (0x100 - timeline::VirtualTime{preset_}) * step_units_;
  }

  timeline::VirtualTime step_units_;
  uint8_t preset_ = 0;
  bool running_ = false;
  bool masked_ = false;
  bool flag_ = false;
  timeline::VirtualTime next_overflow_ = 0;
};

class SoundBlaster {
 public:
  // dac receives the heard level: the DAC value while the output is on,
  // DAC_SILENT_LEVEL while it is off.
  explicit SoundBlaster(timeline::LevelTimeline& dac);

  // The write port's offset, and what it reads: bit 7 clear, the other
  // lines undriven, since the write buffer always takes the next byte at once.
  static constexpr uint16_t WRITE_OFFSET = 0x0C;
  static constexpr uint8_t WRITE_STATUS = 0x7F;

  // offset is the port minus the base, 00h to 0Fh.
  uint8_t read(uint16_t offset, timeline::VirtualTime now);
  void write(uint16_t offset, uint8_t value, timeline::VirtualTime now);

  // A byte to the write port. Inline, since every card tick writes the
  // direct-output command and its value here; the rest goes out of line.
  [[gnu::always_inline]] void write_dsp(uint8_t value, timeline::VirtualTime now) {
    if (next_input_ == DspInput::dac_value) {
      next_input_ = DspInput::command;
      dac_value_ = value;
      dac_.change(now, output_on_ ? value : timeline::DAC_SILENT_LEVEL);
      return;
    }
    if (next_input_ == DspInput::command && value == COMMAND_DIRECT_DAC) {
      next_input_ = DspInput::dac_value;
      return;
    }
    write_dsp_other(value, now);
  }

  // The registers, the read buffer and the FM timers, for a run's
  // checkpoint; restore() leaves the DAC timeline alone.
  struct State;
  State state() const;
  void restore(const State& state);

 private:
  static constexpr uint8_t COMMAND_DIRECT_DAC = 0x10;

  // What the DSP takes the next byte written to its write port as.
  enum class DspInput : uint8_t { command, dac_value, identify_value };

  void write_reset(uint8_t value, timeline::VirtualTime now);
  [[gnu::noinline]] void write_dsp_other(uint8_t value, timeline::VirtualTime now);
  void run_command(uint8_t command, timeline::VirtualTime now);
  uint8_t read_dsp_data();
  void write_fm_data(uint8_t value, timeline::VirtualTime now);
  uint8_t fm_status(timeline::VirtualTime now);
  void set_output(bool on, uint8_t dac_value, timeline::VirtualTime now);

  timeline::LevelTimeline& dac_;
  bool reset_line_ = false;
  DspInput next_input_ = DspInput::command;
  std::deque<uint8_t> read_buffer_;
  // An empty read buffer reads its last byte again.
  uint8_t last_read_ = 0xFF;
  bool output_on_ = false;
  uint8_t dac_value_ = timeline::DAC_SILENT_LEVEL;

  uint8_t fm_index_ = 0;
  FmTimer timer1_{FM_TIMER1_STEP_UNITS};
  FmTimer timer2_{FM_TIMER2_STEP_UNITS};
};

struct SoundBlaster::State {
  bool reset_line = false;
  DspInput next_input = DspInput::command;
  std::deque<uint8_t> read_buffer;
  uint8_t last_read = 0;
  bool output_on = false;
  uint8_t dac_value = 0;
  uint8_t fm_index = 0;
  FmTimer timer1{FM_TIMER1_STEP_UNITS};
  FmTimer timer2{FM_TIMER2_STEP_UNITS};
};

}  // namespace korvus::pc
