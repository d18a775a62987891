#include "encode/device_model.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/tick.h"
#include "format/soundfile.h"
#include "frontend/report.h"
#include "stream/stream.h"
#include "timeline/virtual_time.h"

namespace korvus::encode {

namespace {

// A tick whose gate is open and whose BIOS countdown never runs out here.
EngineState playing_engine(uint8_t file_type, const Playback& playback) {
  EngineState engine;
  engine.play_gate = PLAY_GATE_OPEN;
  engine.tick_countdown = 0xFFFF;
  engine.tick_reload = 0xFFFF;
  engine.volume = playback.volume;
  engine.peak_level = peak_level_for(playback);
  engine.file_type = file_type;
  engine.output_device = playback.target == Target::blaster ? OUT_BLASTER : OUT_SPEAKER;
  engine.tick_member = tick_member_for(engine.file_type, engine.output_device);
  return engine;
}

int value_of(const TickEffects& effects) {
  if (effects.speaker_count) return *effects.speaker_count;
  if (effects.dac_value) return *effects.dac_value;
  return NO_OUTPUT;
}

// The first tick's value for a one-byte payload, from the engine given.
int first_tick_value(EngineState engine, uint8_t byte) {
  StreamState stream;
  stream.ring_start = 0;
  stream.ring_end = 2;
  stream.play_pos = 0;
  return value_of(run_tick(engine, stream, &byte));
}

// The counter value whose next step gives a mask of 0, so a code passes as it is.
constexpr uint8_t COUNTER_BEFORE_ZERO_MASK = 0xFF;

// The speaker's pulse holds its input low for the loaded count and a little
// more: from the count's low byte, written as the tick begins, through the
// high byte a bus cycle later, to the load on the whole clock after that.
// On the board that is two clocks: a tick starts on a whole clock, and a
// bus cycle is 1.79 clocks.
constexpr double PULSE_EXTRA_CLOCKS = double(timeline::whole_clocks(timeline::BUS_CYCLE_UNITS) + 1);

}  // namespace

unsigned ticks_per_code(Target target) { return target == Target::speaker ? 2 : 1; }

uint8_t peak_level_for(const Playback& playback) {
  return playback.target == Target::blaster ? BLASTER_PEAK_LEVEL
                                            : PEAK_LEVEL_BY_VOLUME[playback.volume];
}

std::vector<int> decode_file_ticks(std::span<const uint8_t> file, const Playback& playback,
                                   uint8_t scramble_start) {
  std::vector<int> ticks;
  if (file.size() <= SOUNDFILE_HEADER_BYTES) return ticks;
  const SoundfileHeader header = parse_soundfile_header(file.data());
  EngineState engine = playing_engine(header.file_type, playback);
  engine.scramble_counter = scramble_start;
  StreamState stream;
  stream.ring_start = 0;
  stream.ring_end = static_cast<Position>(file.size() + 1);  // never reached
  stream.stop_pos = static_cast<Position>(file.size());
  stream.play_pos = SOUNDFILE_HEADER_BYTES;
  const size_t payload_bytes = file.size() - SOUNDFILE_HEADER_BYTES;
  ticks.reserve(payload_bytes * codes_per_byte(header.file_type) * ticks_per_code(playback.target));
  for (;;) {
    const TickEffects effects = run_tick(engine, stream, file.data());
    ticks.push_back(value_of(effects));
    if (effects.stop) break;
  }
  return ticks;
}

int code_tick_value(uint8_t file_type, uint8_t code, const Playback& playback) {
  EngineState engine = playing_engine(file_type, playback);
  engine.scramble_counter = COUNTER_BEFORE_ZERO_MASK;
  const bool four_bit = is_four_bit_type(file_type);
  return first_tick_value(engine, static_cast<uint8_t>(four_bit ? code << 4 : code << 6));
}

int delta_level_tick_value(uint8_t level, const Playback& playback) {
  constexpr uint8_t HOLDING_CODE = 7;  // lowers by 0: the level stays
  EngineState engine = playing_engine(SF_NATIVE_DELTA, playback);
  engine.scramble_counter = COUNTER_BEFORE_ZERO_MASK;
  engine.peak_level = std::max(engine.peak_level, level);
  engine.delta_level = level;
  return first_tick_value(engine, HOLDING_CODE << 4);
}

double sound_level(int tick_value, const Playback& playback) {
  if (playback.target == Target::blaster) return tick_value;
  const double tick_clocks = playback.divisor / 2;
  const double low_clocks = tick_value == NO_OUTPUT ? 0.0 : tick_value + PULSE_EXTRA_CLOCKS;
  return tick_clocks - std::min(low_clocks, tick_clocks);
}

double resting_sound_level(const Playback& playback) {
  constexpr double DAC_RESTING_VALUE = 0x80;
  return playback.target == Target::blaster ? DAC_RESTING_VALUE : 0.0;
}

}  // namespace korvus::encode
