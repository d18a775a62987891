#include "audio/audio_path.h"

#include <algorithm>
#include <cmath>

namespace korvus::audio {

namespace {

// Blocks of 10 ms: small against the live sink's 100 ms of queue, large
// enough that a block costs little to hand over.
constexpr uint32_t BLOCKS_PER_SECOND = 100;
constexpr int32_t PCM16_LIMIT = 32767;
constexpr float FULL_SCALE = float(PCM16_LIMIT);

// Rounds half away from zero and returns the largest magnitude written.
// The gains keep every sample of one device within full scale; the clamp
// only guards the sum of both. Written without branches so that it
// compiles to vector code.
// clang 14 (the fuzz build) cannot call a clone defined in another file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int32_t
to_pcm16(std::span<const float> samples, int16_t* out) {
  int32_t peak = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const float scaled = samples[i] * FULL_SCALE;
    const int32_t rounded = int32_t(scaled + std::copysign(0.5f, scaled));
    const int32_t clamped = std::clamp(rounded, -PCM16_LIMIT, PCM16_LIMIT);
    out[i] = int16_t(clamped);
    peak = std::max(peak, std::abs(clamped));
  }
  return peak;
}

}  // namespace

AudioPath::AudioPath(uint32_t rate_hz, SampleSink& sink, uint8_t speaker_level, uint8_t dac_level)
    : chain_(rate_hz, speaker_level, dac_level),
      sink_(sink),
      block_samples_(std::max<size_t>(1, rate_hz / BLOCKS_PER_SECOND)) {
  rendered_.resize(block_samples_);
  block_.resize(block_samples_);
}

void AudioPath::deliver(std::span<const timeline::LevelChange> speaker,
                        std::span<const timeline::LevelChange> dac,
                        timeline::VirtualTime known_until) {
  if (finished_) return;
  chain_.speaker_change(speaker);
  chain_.dac_change(dac);
  render_until(chain_.final_samples(known_until));
}

void AudioPath::finish(timeline::VirtualTime end) {
  if (finished_) return;
  render_until(chain_.settled_samples(end));
  flush_block();
  finished_ = true;
}

float AudioPath::take_peak() {
  const float peak = float(peak_) / FULL_SCALE;
  peak_ = 0;
  return peak;
}

void AudioPath::render_until(uint64_t sample_count) {
  while (chain_.rendered() < sample_count) {
    const size_t count =
        size_t(std::min<uint64_t>(block_samples_ - block_fill_, sample_count - chain_.rendered()));
    const std::span<float> out(rendered_.data(), count);
    chain_.render(out);
    int16_t* const block = block_.data() + block_fill_;
    peak_ = std::max(peak_, to_pcm16(out, block));
    block_fill_ += count;
    if (block_fill_ == block_samples_) flush_block();
  }
}

void AudioPath::flush_block() {
  if (block_fill_ == 0) return;
  if (!sink_failed_) {
    if (sink_.write(std::span<const int16_t>(block_.data(), block_fill_))) {
      samples_written_ += block_fill_;
    } else {
      sink_failed_ = true;
    }
  }
  block_fill_ = 0;
}

}  // namespace korvus::audio
