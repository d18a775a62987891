#include "audio/audio_path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvus::audio {

namespace {

// Blocks of 10 ms: small against the live sink's 100 ms of queue, large
// enough that a block costs little to hand over.
constexpr uint32_t BLOCKS_PER_SECOND = 100;
constexpr int32_t PCM16_LIMIT = 32767;
constexpr float FULL_SCALE = float(PCM16_LIMIT);
// The fade before the last change ends this long before it, clear of the
// port writes that come with the switch-off (the player programs the
// speaker's counter a few microseconds before it turns the speaker off).
constexpr timeline::VirtualTime SWITCH_OFF_MARGIN_UNITS = timeline::UNITS_PER_SECOND / 1000;

// Rounds half away from zero and returns the largest magnitude written.
// The gains keep every sample of one device within full scale; the clamp
// only guards the sum of both. Written without branches so that it
// compiles to vector code.
// clang 14 (the fuzz build) cannot call a clone defined in another file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int32_t
to_pcm16(std::span<const float> samples, float gain, int16_t* out) {
  int32_t peak = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    // A gain of 1 changes no bit.
    const float scaled = samples[i] * gain * FULL_SCALE;
    const int32_t rounded = int32_t(scaled + std::copysign(0.5f, scaled));
    const int32_t clamped = std::clamp(rounded, -PCM16_LIMIT, PCM16_LIMIT);
    out[i] = int16_t(clamped);
    peak = std::max(peak, std::abs(clamped));
  }
  return peak;
}

// A raised cosine from 0 towards 1 over `length` samples, at sample i.
float fade_in_gain(size_t i, size_t length) {
  return float(0.5 - 0.5 * std::cos(std::numbers::pi * (double(i) + 0.5) / double(length)));
}

uint64_t less_or_zero(uint64_t value, uint64_t less) { return value > less ? value - less : 0; }

uint64_t whole_frames(uint64_t samples) {
  constexpr uint64_t FRAME = DcBlocker::FRAME;
  return (samples + FRAME - 1) / FRAME * FRAME;
}

}  // namespace

AudioPath::AudioPath(uint32_t rate_hz, SampleSink& sink, uint8_t speaker_level, uint8_t dac_level,
                     OutputShape shape)
    : chain_(rate_hz, speaker_level, dac_level),
      sink_(sink),
      shape_(shape),
      gain_(shape.gain),
      block_samples_(std::max<size_t>(1, rate_hz / BLOCKS_PER_SECOND)),
      fade_samples_(size_t(rate_hz * FADE_SECONDS)),
      charge_samples_(size_t(whole_frames(uint64_t(rate_hz * CHARGE_SECONDS)))) {
  block_.resize(block_samples_);
  pcm_.resize(block_samples_);
  if (!shape_.clean_ends) {
    start_sample_ = 0;
    started_ = true;
  }
}

void AudioPath::start_at(timeline::VirtualTime time) {
  if (!shape_.clean_ends || start_sample_ || finished_) return;
  const uint64_t sample = chain_.samples_before(time);
  start_sample_ = sample - sample % DcBlocker::FRAME;
}

void AudioPath::deliver(std::span<const timeline::LevelChange> speaker,
                        std::span<const timeline::LevelChange> dac,
                        timeline::VirtualTime known_until) {
  if (finished_) return;
  chain_.speaker_change(speaker);
  chain_.dac_change(dac);
  for (const auto& changes : {speaker, dac}) {
    if (!changes.empty()) last_change_ = std::max(last_change_.value_or(0), changes.back().time);
  }
  render_until(chain_.final_samples(known_until));
  if (started_) release_until(release_bound(known_until));
}

void AudioPath::finish(timeline::VirtualTime end) {
  if (finished_) return;
  const uint64_t settled = chain_.settled_samples(end);
  if (!shape_.clean_ends) {
    render_until(settled);
    release_until(std::numeric_limits<uint64_t>::max());
    flush_block();
    finished_ = true;
    return;
  }
  if (!start_sample_) start_sample_ = 0;
  if (!started_)
    start_output(
        std::min<uint64_t>(charge_samples_, whole_frames(less_or_zero(settled, *start_sample_))));
  // The output ends with the fade just before the last change, the devices'
  // switch-off; what has gone to blocks already is not faded again.
  uint64_t cut = settled;
  if (last_change_) {
    cut = std::min(cut, chain_.first_reach(less_or_zero(*last_change_, SWITCH_OFF_MARGIN_UNITS)));
  }
  cut = std::max(cut,
                 held_from_ + std::min<uint64_t>(fade_samples_, less_or_zero(settled, held_from_)));
  render_until(cut);
  held_.resize(size_t(cut - held_from_));
  const size_t fade = std::min(fade_samples_, held_.size());
  for (size_t i = 0; i < fade; ++i) held_[held_.size() - 1 - i] *= fade_in_gain(i, fade_samples_);
  release_until(cut);
  flush_block();
  finished_ = true;
}

AudioPath::State AudioPath::state() const {
  return {.chain = chain_.state(),
          .gain = gain_,
          .start_sample = start_sample_,
          .started = started_,
          .last_change = last_change_,
          .held = held_,
          .held_from = held_from_,
          .output_count = output_count_,
          .block = {block_.begin(), block_.begin() + ptrdiff_t(block_fill_)},
          .samples_written = samples_written_};
}

void AudioPath::restore(const State& state) {
  chain_.restore(state.chain);
  gain_ = state.gain;
  start_sample_ = state.start_sample;
  started_ = state.started;
  last_change_ = state.last_change;
  held_ = state.held;
  held_from_ = state.held_from;
  output_count_ = state.output_count;
  std::copy(state.block.begin(), state.block.end(), block_.begin());
  block_fill_ = state.block.size();
  samples_written_ = state.samples_written;
}

float AudioPath::take_peak() {
  const float peak = float(peak_) / FULL_SCALE;
  peak_ = 0;
  return peak;
}

void AudioPath::start_output(uint64_t charge) {
  chain_.start_at(*start_sample_, size_t(charge));
  held_from_ = *start_sample_;
  started_ = true;
}

void AudioPath::render_until(uint64_t sample_count) {
  if (!started_) {
    if (!start_sample_ || sample_count < *start_sample_ + charge_samples_) return;
    start_output(charge_samples_);
  }
  while (chain_.rendered() < sample_count) {
    const size_t count =
        size_t(std::min<uint64_t>(block_samples_, sample_count - chain_.rendered()));
    const size_t old = held_.size();
    held_.resize(old + count);
    chain_.render(std::span(held_.data() + old, count));
  }
}

uint64_t AudioPath::release_bound(timeline::VirtualTime known_until) const {
  if (!shape_.clean_ends) return std::numeric_limits<uint64_t>::max();
  const auto fade_before = [this](timeline::VirtualTime time) {
    return less_or_zero(chain_.first_reach(less_or_zero(time, SWITCH_OFF_MARGIN_UNITS)),
                        fade_samples_);
  };
  // A change still to come lies at or after known_until, so the samples
  // before its fade are final; after a long enough stretch without changes
  // they go out, whether or not a change ends the stretch.
  const auto hold_units = timeline::VirtualTime(HOLD_SECONDS * double(timeline::UNITS_PER_SECOND));
  const uint64_t after_changes = last_change_ ? fade_before(*last_change_) : 0;
  if (!last_change_ || known_until >= *last_change_ + hold_units + SWITCH_OFF_MARGIN_UNITS) {
    return std::max(after_changes, fade_before(known_until));
  }
  return after_changes;
}

void AudioPath::release_until(uint64_t until) {
  const size_t count = size_t(std::min<uint64_t>(less_or_zero(until, held_from_), held_.size()));
  // A block's worth at a time: copied whole, the fade-in applied to the
  // part of it that falls within the first fade_samples_ of the output.
  for (size_t taken = 0; taken < count;) {
    const size_t part = std::min(count - taken, block_samples_ - block_fill_);
    float* const to = block_.data() + block_fill_;
    std::copy_n(held_.begin() + ptrdiff_t(taken), part, to);
    if (shape_.clean_ends && output_count_ < fade_samples_) {
      const size_t faded = std::min<uint64_t>(part, fade_samples_ - output_count_);
      for (size_t i = 0; i < faded; ++i) {
        to[i] *= fade_in_gain(size_t(output_count_) + i, fade_samples_);
      }
    }
    output_count_ += part;
    block_fill_ += part;
    taken += part;
    if (block_fill_ == block_samples_) flush_block();
  }
  held_.erase(held_.begin(), held_.begin() + ptrdiff_t(count));
  held_from_ += count;
}

void AudioPath::flush_block() {
  if (block_fill_ == 0) return;
  const std::span<const float> block(block_.data(), block_fill_);
  // Without a ceiling no block can lower the gain.
  if (std::isfinite(shape_.ceiling)) {
    float loudest = 0.0f;
    for (const float sample : block) loudest = std::max(loudest, std::abs(sample));
    if (double(loudest) * gain_ > shape_.ceiling) gain_ = shape_.ceiling / double(loudest);
  }
  peak_ = std::max(peak_, to_pcm16(block, float(gain_), pcm_.data()));
  if (!sink_failed_) {
    if (sink_.write(std::span<const int16_t>(pcm_.data(), block_fill_))) {
      samples_written_ += block_fill_;
    } else {
      sink_failed_ = true;
    }
  }
  block_fill_ = 0;
}

}  // namespace korvus::audio
