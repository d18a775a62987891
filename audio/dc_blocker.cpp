#include "audio/dc_blocker.h"

#include <cmath>
#include <numbers>

namespace korvus::audio {

DcBlocker::DcBlocker(uint32_t rate_hz, double initial_input)
    : pole_(std::exp(-2.0 * std::numbers::pi * DC_BLOCK_CUTOFF_HZ / rate_hz)),
      previous_input_(initial_input) {
  double power = 1.0;
  for (double& gain : carry_gain_) {
    power *= pole_;
    gain = power;
  }
}

void DcBlocker::process(std::span<float> samples) {
  // The state in locals, so that nothing goes through memory inside the loop.
  const double pole = pole_;
  double previous_input = previous_input_;
  double previous_output = previous_output_;
  for (size_t frame = 0; frame + FRAME <= samples.size(); frame += FRAME) {
    float* const x = samples.data() + frame;
    double sum = 0.0;
    double output = 0.0;
    for (size_t k = 0; k < FRAME; ++k) {
      const double input = x[k];
      sum = pole * (sum + (input - previous_input));
      previous_input = input;
      output = carry_gain_[k] * previous_output + sum;
      x[k] = float(output);
    }
    previous_output = output;
  }
  previous_input_ = previous_input;
  previous_output_ = previous_output;
}

}  // namespace korvus::audio
