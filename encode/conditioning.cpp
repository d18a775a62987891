#include "encode/conditioning.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvus::encode {

std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono(interleaved.size() / channels);
  const float share = 1.0f / static_cast<float>(channels);
  for (size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0;
    for (size_t channel = 0; channel < channels; ++channel) {
      sum += interleaved[frame * channels + channel];
    }
    mono[frame] = sum * share;
  }
  return mono;
}

std::vector<float> resample(std::span<const float> signal, double input_rate_hz,
                            double output_rate_hz) {
  const size_t expected =
      static_cast<size_t>(std::llround(signal.size() * output_rate_hz / input_rate_hz));
  std::vector<float> output(expected + 1);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  size_t produced = 0;
  const soxr_error_t error =
      soxr_oneshot(input_rate_hz, output_rate_hz, 1, signal.data(), signal.size(), nullptr,
                   output.data(), output.size(), &produced, &io, &quality, nullptr);
  if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
  output.resize(produced);
  return output;
}

double apply_level(std::vector<float>& signal, const Level& level) {
  double scale = std::pow(10.0, level.gain_db / 20.0);
  if (level.normalize) {
    float peak = 0;
    for (const float sample : signal) peak = std::max(peak, std::fabs(sample));
    if (peak > 0) scale /= peak;
  }
  for (float& sample : signal) sample = static_cast<float>(sample * scale);
  return scale;
}

}  // namespace korvus::encode
