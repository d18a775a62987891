/*
 * Cuts the samples before the skip target from each block, scales the rest and hands them on. The
 * position counts every sample before any is cut, so it follows the render even with no output
 * attached.
 */
#include "playback/transport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvus::playback {

bool TransportSink::write(std::span<const int16_t> samples) {
  const uint64_t start = position_;
  position_ += samples.size();
  if (start < skip_until_) {
    // With skip_until_ 1000, start 900 and 256 samples, 100 are dropped and 156 go on.
    const uint64_t dropped = std::min<uint64_t>(skip_until_ - start, samples.size());
    samples = samples.subspan(size_t(dropped));
  }
  if (samples.empty() || output_ == nullptr) return true;
  if (gain_ == 1 << GAIN_SHIFT) return output_->write(samples);
  scaled_.resize(samples.size());
  static constexpr int32_t LOWEST = std::numeric_limits<int16_t>::min();
  static constexpr int32_t HIGHEST = std::numeric_limits<int16_t>::max();
  // The product needs 64 bits: at 12 dB a full-scale sample exceeds 32.
  std::transform(samples.begin(), samples.end(), scaled_.begin(), [this](int16_t sample) {
    // Rounded to the nearest.
    const int64_t scaled =
        (int64_t(sample) * gain_ + (int64_t{1} << (GAIN_SHIFT - 1))) >> GAIN_SHIFT;
    return int16_t(std::clamp<int64_t>(scaled, LOWEST, HIGHEST));
  });
  return output_->write(scaled_);
}

void TransportSink::set_gain(double gain_db, bool muted) {
  // 0 dB gives exactly 65536, which write() passes through unscaled; -20 dB gives 6554.
  gain_ = muted ? 0 : int32_t(std::lround(std::pow(10.0, gain_db / 20.0) * (1 << GAIN_SHIFT)));
}

}  // namespace korvus::playback
