/*
 * Turns the level changes of two devices into one signal: each renderer applies its own gain,
 * mix() sums the two, and the DC blocker then works through the sum in whole frames. Both
 * renderers advance together, so the speaker's count stands for both. Samples rendered beyond a
 * request wait in pending_ for the next.
 */
#include "audio/signal_chain.h"

#include <algorithm>

namespace korvus::audio {

namespace {

// A full level, 1 here or 255 below, becomes 1 / 1.9, about 0.526; a kernel swing of 1.9 then
// brings it to 1.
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
    : kernel_(StepKernel::shared(rate_hz)),
      clock_(rate_hz),
      speaker_(*kernel_, speaker_level, SPEAKER_GAIN),
      dac_(*kernel_, dac_level, DAC_GAIN),
      dc_blocker_(rate_hz, settled_input(speaker_level, dac_level)) {}

uint64_t SignalChain::final_samples(timeline::VirtualTime time) const {
  const uint64_t final = StepRenderer::first_reach(*kernel_, clock_.sample_at(time));
  // render() works in whole frames, so a frame that a later change can still reach does not count.
  return final - final % DcBlocker::FRAME;
}

SignalChain::State SignalChain::state() const {
  return {.clock = clock_,
          .speaker = speaker_.state(),
          .dac = dac_.state(),
          .dc_blocker = dc_blocker_,
          .pending = pending_,
          .pending_at = pending_at_};
}

void SignalChain::restore(const State& state) {
  clock_ = state.clock;
  speaker_.restore(state.speaker);
  dac_.restore(state.dac);
  dc_blocker_ = state.dc_blocker;
  pending_ = state.pending;
  pending_at_ = state.pending_at;
}

void SignalChain::start_at(uint64_t from, size_t prime) {
  // Dropped in pieces of this size, so that a long lead costs no memory.
  constexpr size_t DROP_PIECE = 4096;
  std::vector<float> dropped(DROP_PIECE);
  while (speaker_.rendered() < from) {
    const size_t count = size_t(std::min<uint64_t>(DROP_PIECE, from - speaker_.rendered()));
    mix(std::span(dropped.data(), count));
  }
  pending_.assign(prime, 0.0f);
  pending_at_ = 0;
  // Without samples there is no mean to take, and the blocker stays as the constructor settled it.
  if (prime == 0) return;
  mix(pending_);
  double sum = 0.0;
  for (const float sample : pending_) sum += sample;
  dc_blocker_.settle_on(sum / double(prime));
  dc_blocker_.process(pending_);
}

void SignalChain::render(std::span<float> out) {
  constexpr size_t FRAME = DcBlocker::FRAME;
  const size_t from_pending = std::min(out.size(), pending_.size() - pending_at_);
  std::copy_n(pending_.begin() + ptrdiff_t(pending_at_), from_pending, out.begin());
  pending_at_ += from_pending;
  out = out.subspan(from_pending);
  const size_t whole = out.size() - out.size() % FRAME;
  render_frames(out.first(whole));
  out = out.subspan(whole);
  if (out.empty()) return;
  // The old pending_ is used up by now. If FRAME were 8, a request for 20 would put 16 straight
  // into out, render 8 here, copy 4 and keep 4.
  pending_.assign(FRAME, 0.0f);
  render_frames(pending_);
  std::copy_n(pending_.begin(), out.size(), out.begin());
  pending_at_ = out.size();
}

void SignalChain::mix(std::span<float> out) {
  // Overwrites what out held, so this must come before the DAC is added.
  speaker_.mix_into(out, StepRenderer::Mix::replace);
  dac_.mix_into(out);
}

void SignalChain::render_frames(std::span<float> out) {
  mix(out);
  dc_blocker_.process(out);
}

}  // namespace korvus::audio
