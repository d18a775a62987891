#include "engine/engine.h"

#include "engine/ports.h"
#include "engine/tick.h"
#include "probe/probe.h"
#include "system/system.h"

namespace korvus {

using namespace engine_ports;

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint16_t INSTALLED = 0;
constexpr uint16_t ALREADY_INSTALLED = 1;
constexpr uint16_t PROCESSOR_TOO_OLD = 2;
// The emulated BIOS tick comes once every 65535 / D ticks of the sample clock.
constexpr uint16_t BIOS_TICK_CLOCKS = 0xFFFF;

bool plays_on_blaster(const EngineState& engine) {
  return low_byte(engine.output_device) == OUT_BLASTER;
}

uint16_t with_low_byte(uint16_t word, uint8_t low) {
  return static_cast<uint16_t>((word & 0xFF00) | low);
}

// The keyboard interrupt: looks for ESC before the previous handler has seen
// the current key, so a press is taken at the next interrupt (its release).
void key_entry(void* context) {
  System& system = *static_cast<System*>(context);
  if (system.dos.direct_console_input() == ESC) player_stop(system);
  system.engine.saved_key_vector.call();
}

}  // namespace

InterruptVector key_handler_vector(System& system) { return {&key_entry, &system}; }

uint16_t player_install(System& system) {
  EngineState& engine = system.engine;
  if (!system.hardware.push_sp_keeps_value()) return PROCESSOR_TOO_OLD;
  if (engine.installed != 0) return ALREADY_INSTALLED;
  engine.saved_timer_vector = system.dos.get_vector(TIMER_VECTOR);
  engine.timer_vector_saved = true;
  const uint8_t file_type = low_byte(engine.file_type);
  if (is_delta_type(file_type)) {
    engine.scramble_counter = builtin_scramble_start(file_type);
  }
  if (engine.chosen_scramble_start && is_four_bit_type(file_type)) {
    engine.scramble_counter = *engine.chosen_scramble_start;
  }
  engine.tick_member = tick_member_for(engine.file_type, engine.output_device);
  system.dos.set_vector(TIMER_VECTOR, system.tick_vector_for(system, engine.tick_member));
  engine.installed = 1;
  return INSTALLED;
}

void player_start(System& system) {
  Hardware& hardware = system.hardware;
  EngineState& engine = system.engine;
  StreamState& stream = system.stream;
  InterruptsDisabled quiet(hardware);

  engine.saved_pic_mask = hardware.in(PIC_MASK);
  hardware.out(PIC_MASK, ONLY_TIMER_AND_KEYBOARD);
  hardware.out(TIMER_CONTROL, COUNTER_0_LOW_ONLY_SQUARE);
  hardware.out(TIMER_CONTROL, COUNTER_1_LOW_ONLY_SQUARE);
  hardware.out(TIMER_COUNTER_1, REFRESH_COUNT_PLAYING);

  const SoundfileHeader header = parse_soundfile_header(stream.buffer + stream.play_pos);
  engine.file_type = with_low_byte(engine.file_type, header.file_type);
  engine.divisor = with_low_byte(engine.divisor, header.divisor);
  // The speaker holds each code for two ticks, so its clock runs twice as fast.
  const bool blaster = plays_on_blaster(engine);
  const uint8_t count = blaster ? header.divisor : header.divisor >> 1;
  hardware.out(TIMER_COUNTER_0, count);
  const uint16_t clock_word = with_low_byte(header.divisor_word, count);
  // A count word of 0 has no BIOS tick rate; the front end refuses such
  // files right after stream_open, so only the division needs the guard.
  engine.tick_reload = clock_word == 0 ? 0 : BIOS_TICK_CLOCKS / clock_word;
  engine.tick_countdown = engine.tick_reload;
  stream.play_pos += SOUNDFILE_HEADER_BYTES;

  hardware.out(TIMER_CONTROL, COUNTER_2_WORD_ONE_SHOT);
  hardware.out(SPEAKER_CONTROL, SPEAKER_PULSES_ON);
  engine.saved_key_vector = system.dos.get_vector(KEYBOARD_VECTOR);
  engine.key_vector_saved = true;
  system.dos.set_vector(KEYBOARD_VECTOR, key_handler_vector(system));
  // A DSP that never gets ready gets no command; the start goes on.
  if (blaster) dsp_write(hardware, DSP_WRITE_PORT, DSP_SPEAKER_ON);
  hardware.enable_interrupts();
}

void player_stop(System& system) {
  Hardware& hardware = system.hardware;
  EngineState& engine = system.engine;
  InterruptsDisabled quiet(hardware);

  hardware.out(PIC_MASK, engine.saved_pic_mask);
  hardware.out(TIMER_CONTROL, COUNTER_1_WORD_RATE);
  hardware.out(TIMER_COUNTER_1, REFRESH_COUNT_BIOS);
  hardware.out(TIMER_COUNTER_1, 0x00);
  hardware.out(TIMER_CONTROL, COUNTER_0_WORD_SQUARE);
  engine.playing = 0;
  system.stream.more_data = 0;
  engine.stopped = true;
  // Count 0 is 65536: the BIOS's 18.2 interrupts a second.
  hardware.out(TIMER_COUNTER_0, 0x00);
  hardware.out(TIMER_COUNTER_0, 0x00);
  // A vector that was never saved holds no handler of ours to undo.
  if (engine.timer_vector_saved) system.dos.set_vector(TIMER_VECTOR, engine.saved_timer_vector);
  if (engine.key_vector_saved) system.dos.set_vector(KEYBOARD_VECTOR, engine.saved_key_vector);
  hardware.enable_interrupts();

  hardware.out(TIMER_CONTROL, COUNTER_2_WORD_SQUARE);
  hardware.out(TIMER_COUNTER_2, BEEP_COUNT_LOW);
  hardware.out(TIMER_COUNTER_2, BEEP_COUNT_HIGH);
  hardware.out(SPEAKER_CONTROL, SPEAKER_OFF);
  if (plays_on_blaster(engine)) dsp_write(hardware, DSP_WRITE_PORT, DSP_SPEAKER_OFF);
}

void player_abort(System& system) { player_stop(system); }

}  // namespace korvus
