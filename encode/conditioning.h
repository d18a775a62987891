// Getting a recording ready to encode: mono, at the target's tick rate, at
// the level asked for. Pure computation.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace korvus::encode {

// The mean of the channels of interleaved frames.
std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels);

// The signal resampled from input_rate_hz to output_rate_hz with libsoxr at
// high quality. Throws std::runtime_error with libsoxr's reason on failure.
std::vector<float> resample(std::span<const float> signal, double input_rate_hz,
                            double output_rate_hz);

struct Level {
  double gain_db = 0;
  bool normalize = true;  // scale the peak to full range before the gain
};

// Scales signal in place: to a peak of 1 when normalising (a silent signal
// stays silent), then by the gain. Returns the factor applied.
double apply_level(std::vector<float>& signal, const Level& level);

}  // namespace korvus::encode
