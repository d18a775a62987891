// Both devices' level timelines to one mono signal at the output rate:
// band-limited steps, a fixed gain per device, and the DC blocker. Pure: the
// same changes give the same samples however the rendering is cut up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/dc_blocker.h"
#include "audio/sample_clock.h"
#include "audio/step_kernel.h"
#include "audio/step_renderer.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::audio {

// The supported output rates.
inline constexpr uint32_t MIN_RATE_HZ = 8000;
inline constexpr uint32_t MAX_RATE_HZ = 192000;

// The widest swing of the band-limited signal per unit of input range, for
// every supported rate (StepKernel::swing_bound). The gains divide by it so
// that no signal of a device's full range can pass full scale.
inline constexpr double MAX_KERNEL_SWING = 1.9;
// The full range of each device's level: the speaker input is 0 or 1, the
// DAC 0 to 255.
inline constexpr int SPEAKER_LEVEL_RANGE = 1;
inline constexpr int DAC_LEVEL_RANGE = 255;

class SignalChain {
 public:
  // rate_hz within MIN_RATE_HZ .. MAX_RATE_HZ; the levels as they stand at
  // time 0.
  explicit SignalChain(uint32_t rate_hz, uint8_t speaker_level = 0,
                       uint8_t dac_level = timeline::DAC_SILENT_LEVEL);

  uint32_t rate_hz() const { return kernel_->rate_hz(); }

  // Level changes, each device's in time order (see StepRenderer::change).
  void speaker_change(std::span<const timeline::LevelChange> changes) { speaker_.change(changes); }
  void dac_change(std::span<const timeline::LevelChange> changes) { dac_.change(changes); }

  // How many samples from the start no change at or after `time` can alter;
  // always whole frames.
  uint64_t final_samples(timeline::VirtualTime time) const;
  // How many samples lie before `time`: the length of a signal that ends there.
  uint64_t samples_before(timeline::VirtualTime time) const { return clock_.samples_before(time); }
  // The length of a signal whose last change comes before `end`, with the
  // band-limited step of that change played to its end.
  uint64_t settled_samples(timeline::VirtualTime end) const {
    return samples_before(end) + kernel_->taps() - kernel_->lookback();
  }

  // The first sample that a change at `time` can touch; every sample before
  // it is rendered as if the change never came.
  uint64_t first_reach(timeline::VirtualTime time) const {
    return StepRenderer::first_reach(*kernel_, clock_.sample_at(time));
  }

  // Starts the signal at sample `from` (a multiple of DcBlocker::FRAME, at or
  // after rendered()): the samples before it are rendered and dropped, and
  // the AC coupling starts charged to the mean of the `prime` samples from
  // there on (a multiple of FRAME, all of them final), so that the sound's
  // opening level plays centred at once instead of as a step that decays.
  // Call it before render(), or not at all.
  void start_at(uint64_t from, size_t prime);

  // Writes the next out.size() samples, full scale being +-1. They are
  // worked out in whole frames of DcBlocker::FRAME, so the frame holding the
  // last of them must be final too, as every sample before final_samples()
  // is.
  void render(std::span<float> out);
  // The samples handed out so far.
  uint64_t rendered() const { return speaker_.rendered() - (pending_.size() - pending_at_); }

  // What the chain holds between two calls, for a run's checkpoint;
  // restore() puts it back in this chain.
  struct State;
  State state() const;
  void restore(const State& state);

 private:
  std::shared_ptr<const StepKernel> kernel_;
  SampleClock clock_;
  StepRenderer speaker_;
  StepRenderer dac_;
  DcBlocker dc_blocker_;
  // Samples rendered in full but not yet handed out from pending_at_ on:
  // the rest of a frame, or the samples that charged the coupling.
  std::vector<float> pending_;
  size_t pending_at_ = 0;

  // Both devices' band-limited levels, summed, over out.
  void mix(std::span<float> out);
  void render_frames(std::span<float> out);
};

struct SignalChain::State {
  SampleClock clock;
  StepRenderer::State speaker;
  StepRenderer::State dac;
  DcBlocker dc_blocker;
  std::vector<float> pending;
  size_t pending_at = 0;
};

}  // namespace korvus::audio
