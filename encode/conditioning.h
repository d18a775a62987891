// Getting a recording ready to encode: mono, at the target's tick rate, at
// the level asked for. Pure computation, in blocks of any size.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

struct soxr;

namespace korvus::encode {

// The mean of the channels of interleaved frames.
std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels);

// A signal resampled from one rate to another with libsoxr at high quality,
// block by block: the input is fed to libsoxr in chunks of a fixed size
// whatever blocks it arrives in, so that the output is the same however the
// input is cut up, and memory stays the same however long it is.
class Resampler {
 public:
  // Throws std::runtime_error with libsoxr's reason on failure, and
  // std::bad_alloc where libsoxr would find too little memory (so do push
  // and finish).
  Resampler(double input_rate_hz, double output_rate_hz);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Takes the next input; appends the output it completes to out.
  void push(std::span<const float> input, std::vector<float>& out);
  // Ends the input; appends the rest of the output to out.
  void finish(std::vector<float>& out);

 private:
  soxr* soxr_ = nullptr;
  std::vector<float> chunk_;  // input gathered towards one whole chunk
  std::vector<float> output_;
  double ratio_ = 1;
  bool memory_limited_ = false;  // under a limit such as ulimit -v

  void process(const float* input, size_t count, std::vector<float>& out);
};

// The whole of signal resampled from input_rate_hz to output_rate_hz.
std::vector<float> resample(std::span<const float> signal, double input_rate_hz,
                            double output_rate_hz);

struct Level {
  double gain_db = 0;
  bool normalize = true;  // scale the peak to full range before the gain
};

// The factor that apply_level scales by for a signal whose largest
// magnitude is peak: to a peak of 1 when normalising (a silent signal stays
// silent), then by the gain.
double level_scale(const Level& level, float peak);

// The largest magnitude in signal, or the larger of it and peak.
float peak_of(std::span<const float> signal, float peak = 0);

// Scales signal in place by level_scale; returns the factor.
double apply_level(std::vector<float>& signal, const Level& level);

}  // namespace korvus::encode
