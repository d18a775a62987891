#include "audio/signal_chain.h"

#include <algorithm>

namespace korvus::audio {

namespace {

constexpr float SPEAKER_GAIN = float(1.0 / (MAX_KERNEL_SWING * SPEAKER_LEVEL_RANGE));
constexpr float DAC_GAIN = float(1.0 / (MAX_KERNEL_SWING * DAC_LEVEL_RANGE));

// What render() sums for steady levels, to the last bit, so that the DC
// blocker starts settled and the first sample is exactly 0.
double settled_input(uint8_t speaker_level, uint8_t dac_level) {
  const float speaker = float(speaker_level) * SPEAKER_GAIN;
  const float dac = float(dac_level) * DAC_GAIN;
  return double(speaker + dac);
}

}  // namespace

SignalChain::SignalChain(uint32_t rate_hz, uint8_t speaker_level, uint8_t dac_level)
    : kernel_(rate_hz),
      clock_(rate_hz),
      speaker_(kernel_, speaker_level, SPEAKER_GAIN),
      dac_(kernel_, dac_level, DAC_GAIN),
      dc_blocker_(rate_hz, settled_input(speaker_level, dac_level)) {}

uint64_t SignalChain::final_samples(timeline::VirtualTime time) const {
  const uint64_t final = StepRenderer::first_reach(kernel_, clock_.sample_at(time));
  return final - final % DcBlocker::FRAME;
}

void SignalChain::render(std::span<float> out) {
  constexpr size_t FRAME = DcBlocker::FRAME;
  const size_t from_frame = std::min(out.size(), frame_left_);
  std::copy_n(frame_.end() - frame_left_, from_frame, out.begin());
  frame_left_ -= from_frame;
  out = out.subspan(from_frame);
  const size_t whole = out.size() - out.size() % FRAME;
  render_frames(out.first(whole));
  out = out.subspan(whole);
  if (out.empty()) return;
  render_frames(frame_);
  std::copy_n(frame_.begin(), out.size(), out.begin());
  frame_left_ = FRAME - out.size();
}

void SignalChain::render_frames(std::span<float> out) {
  speaker_.mix_into(out, StepRenderer::Mix::replace);
  dac_.mix_into(out);
  dc_blocker_.process(out);
}

}  // namespace korvus::audio
