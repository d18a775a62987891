#include "encode/conditioning.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace korvus::encode {

namespace {

constexpr size_t RESAMPLE_PIECE_SAMPLES = 1 << 16;

}  // namespace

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
  soxr_error_t error = nullptr;
  const std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(
      soxr_create(input_rate_hz, output_rate_hz, 1, &error, &io, &quality, nullptr), &soxr_delete);
  if (resampler == nullptr || error != nullptr) {
    throw std::runtime_error(std::string("resampling failed: ") + (error ? error : "no memory"));
  }
  // In pieces, so that the library's own buffers stay small whatever the
  // length: it does not check its allocations, and one the size of the
  // whole signal would fail under a memory limit by a crash.
  size_t produced = 0;
  size_t consumed = 0;
  while (true) {
    const bool last = consumed == signal.size();
    const size_t piece = std::min(RESAMPLE_PIECE_SAMPLES, signal.size() - consumed);
    size_t taken = 0;
    size_t made = 0;
    error = soxr_process(resampler.get(), last ? nullptr : signal.data() + consumed, piece, &taken,
                         output.data() + produced, output.size() - produced, &made);
    if (error != nullptr) throw std::runtime_error(std::string("resampling failed: ") + error);
    consumed += taken;
    produced += made;
    if ((last && made == 0) || produced == output.size()) break;
  }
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
