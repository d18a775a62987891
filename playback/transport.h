// The live features of a run that every host shares: pause, exact seeking,
// the end of a file for the next or the previous one, and a gain. The
// render is deterministic, so a seek forward runs the virtual PC ahead and
// drops the samples before the target, and a seek to a point passed puts
// the run back to its last checkpoint before the target (see
// checkpoints.h) and runs ahead from there; where no checkpoint serves,
// the file plays again from its start, its console text held back: either
// way the samples from the target on are those of a run that was never
// interrupted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_sink.h"

namespace korvus::playback {

// How a run ended.
enum class RunEnd : uint8_t {
  played,    // the player's own end: the data's end, or an error
  stopped,   // ESC, or a stop asked for
  next,      // the next file was asked for
  previous,  // the previous file was asked for
};

// The host gain's steps and range, in dB.
inline constexpr double GAIN_STEP_DB = 2.0;
inline constexpr double MIN_GAIN_DB = -40.0;
inline constexpr double MAX_GAIN_DB = 12.0;
// "previous" goes to the start of the file being played, not to the file
// before it, once this much of it has been heard.
inline constexpr double PREVIOUS_RESTARTS_AFTER_SECONDS = 3.0;

// What a live run shows a person.
struct PlaybackState {
  double heard_seconds = 0;  // of the file's play time, as heard now
  uint32_t total_seconds = 0;
  float level = 0;  // the peak since the last report, 0 to 1
  bool paused = false;
  bool muted = false;
  double gain_db = 0;
  std::string note;  // a feature refused, and why; empty when none
};

// Between the renderer and the output: counts the run's samples, drops
// those before a seek's target and applies the host's gain, which changes
// what is heard and never the render.
class TransportSink final : public audio::SampleSink {
 public:
  // The output's sink; null until one is open.
  void attach(audio::SampleSink* output) { output_ = output; }
  // A run begins: its samples count from 0, and those before skip_until
  // are dropped.
  void begin_run(uint64_t skip_until) {
    position_ = 0;
    skip_until_ = skip_until;
  }

  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return output_ != nullptr ? output_->error() : ""; }

  // The samples of the run that came so far, dropped ones included.
  uint64_t position() const { return position_; }
  // The run was put back to where `position` samples had come.
  void rewind_to(uint64_t position) { position_ = position; }
  // Drops the samples before `sample`, counted from the run's start.
  void skip_until(uint64_t sample) { skip_until_ = sample; }
  bool skipping() const { return position_ < skip_until_; }
  // Multiplies what goes out by 10^(gain_db / 20), or silences it.
  void set_gain(double gain_db, bool muted);

 private:
  audio::SampleSink* output_ = nullptr;
  uint64_t position_ = 0;
  uint64_t skip_until_ = 0;
  // 1 << GAIN_SHIFT is unity.
  static constexpr int GAIN_SHIFT = 16;
  int32_t gain_ = 1 << GAIN_SHIFT;
  std::vector<int16_t> scaled_;
};

}  // namespace korvus::playback
