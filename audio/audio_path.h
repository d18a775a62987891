// The virtual PC's sound as 16-bit samples for a sink: receives both
// devices' level changes, renders what they have made final and hands it
// on in blocks of about 10 ms. File and live output get the same samples.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "audio/sample_sink.h"
#include "audio/signal_chain.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::audio {

// How the path shapes the rendered signal for a listener.
struct OutputShape {
  // Clean ends: the output starts at AudioPath::start_at() with the AC
  // coupling charged to the sound's opening level and fades in over
  // FADE_SECONDS; it fades out over as long just before the devices' last
  // change (their switch-off), which is not heard, and ends there. Without
  // it the path renders everything from time 0 to the settled end.
  bool clean_ends = true;
  // Every sample is multiplied by this (--gain, --normalize).
  double gain = 1.0;
  // The highest sample magnitude after the gain, full scale being 1: a block
  // that would pass it lowers the gain from that block on, so that a gain
  // measured on part of a run never clips the rest.
  double ceiling = std::numeric_limits<double>::infinity();
};
inline constexpr OutputShape RAW_OUTPUT{.clean_ends = false};

// The fades of clean ends, and the opening stretch whose mean charges the
// AC coupling.
inline constexpr double FADE_SECONDS = 0.005;
inline constexpr double CHARGE_SECONDS = 0.02;

class AudioPath final : public timeline::DeviceSink {
 public:
  // rate_hz within MIN_RATE_HZ .. MAX_RATE_HZ. The sink must outlive the path.
  AudioPath(uint32_t rate_hz, SampleSink& sink, uint8_t speaker_level = 0,
            uint8_t dac_level = timeline::DAC_SILENT_LEVEL, OutputShape shape = {});

  // With clean ends: the output starts at `time` (the sound's start, before
  // any change that follows it); the signal before is dropped. Without a
  // call the output starts at time 0. Only the first call counts, and only
  // before finish().
  void start_at(timeline::VirtualTime time);

  // Renders every sample that the changes so far make final and writes the
  // whole blocks among them; the sink may block to pace a live run. Once the
  // sink has failed, rendering goes on but nothing is written: the caller
  // should check sink_failed() and end the run. With clean ends a few
  // milliseconds after the last change are held back, up to HOLD_SECONDS in
  // a stretch without changes, to be faded at the end.
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override;
  // Renders the signal up to `end` (end at or after the last known_until),
  // and on until the last change's band-limited step has settled (with
  // clean ends: up to the fade before the last change), and writes the
  // last, partial block. Later calls do nothing.
  void finish(timeline::VirtualTime end);

  // The highest magnitude of the samples written since the last call, 0 to 1.
  float take_peak();
  // The samples that the sink has taken.
  uint64_t samples_written() const { return samples_written_; }
  // True once the sink has refused a block; the sink's error() says why.
  bool sink_failed() const { return sink_failed_; }
  // The gain in force now: the shape's, or lower once the ceiling was met.
  double gain() const { return gain_; }

  // The longest that clean ends hold the output back in a stretch without
  // changes: longer than the wait from the player's stop to the end of its
  // run (the BIOS's 55 ms tick), so that the stop is still held then.
  static constexpr double HOLD_SECONDS = 0.1;

  // What the path holds between two deliveries, for a run's checkpoint:
  // the chain, the samples held back and the block being filled, and the
  // counts. restore() puts it back in this path, whose sink then takes
  // the samples from state.samples_written on; the peak and a failure of
  // the sink stay as they are.
  struct State;
  State state() const;
  void restore(const State& state);

 private:
  void start_output(uint64_t final_count);
  void render_until(uint64_t sample_count);
  // Moves the held samples before `until` (a timeline sample) into blocks.
  void release_until(uint64_t until);
  // The timeline sample before which nothing can be faded any more.
  uint64_t release_bound(timeline::VirtualTime known_until) const;
  void flush_block();

  SignalChain chain_;
  SampleSink& sink_;
  OutputShape shape_;
  double gain_ = 1.0;
  size_t block_samples_ = 0;
  size_t fade_samples_ = 0;
  size_t charge_samples_ = 0;
  // Clean ends: where the output starts, once known, and whether it has.
  std::optional<uint64_t> start_sample_;
  bool started_ = false;
  std::optional<timeline::VirtualTime> last_change_;
  // Rendered samples not yet in a block, from timeline sample held_from_ on.
  std::vector<float> held_;
  uint64_t held_from_ = 0;
  uint64_t output_count_ = 0;  // samples moved into blocks
  std::vector<float> block_;
  std::vector<int16_t> pcm_;
  size_t block_fill_ = 0;
  uint64_t samples_written_ = 0;
  int32_t peak_ = 0;  // of the samples since take_peak(), in 16-bit units
  bool sink_failed_ = false;
  bool finished_ = false;
};

struct AudioPath::State {
  SignalChain::State chain;
  double gain = 1.0;
  std::optional<uint64_t> start_sample;
  bool started = false;
  std::optional<timeline::VirtualTime> last_change;
  std::vector<float> held;
  uint64_t held_from = 0;
  uint64_t output_count = 0;
  std::vector<float> block;  // its first block_fill samples
  uint64_t samples_written = 0;
};

}  // namespace korvus::audio
