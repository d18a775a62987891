#include "audio/dc_blocker.h"

#include <cmath>
#include <numbers>

namespace korvus::audio {

namespace {

// Four doubles as one value; the processor's widest vectors where it has
// them, pairs of narrower ones elsewhere, with the same bits either way.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef float FloatQuad __attribute__((vector_size(4 * sizeof(float))));

// Four values from `at` on. By reference, since a vector passed by value
// would depend on the instruction set.
[[gnu::always_inline]] inline void load(Quad& into,
                                        const std::array<double, DcBlocker::FRAME>& values,
                                        size_t at) {
  into = Quad{values[at], values[at + 1], values[at + 2], values[at + 3]};
}

}  // namespace

DcBlocker::DcBlocker(uint32_t rate_hz, double initial_input) : previous_input_(initial_input) {
  const double pole = std::exp(-2.0 * std::numbers::pi * DC_BLOCK_CUTOFF_HZ / rate_hz);
  std::array<double, FRAME + 1> power{};
  power[0] = 1.0;
  for (size_t k = 1; k <= FRAME; ++k) power[k] = power[k - 1] * pole;
  for (size_t k = 0; k < FRAME; ++k) {
    carry_gain_[k] = power[k + 1];
    for (size_t j = 0; j <= k; ++j) gains_[j][k] = power[k - j + 1];
  }
}

// clang 14 (the fuzz build) cannot call a clone defined in another file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void DcBlocker::process(std::span<float> samples) {
  // The state and the gains in locals, so that they stay in registers.
  double previous_input = previous_input_;
  double previous_output = previous_output_;
  Quad low_gains[FRAME / 2];
  Quad high_gains[FRAME];
  for (size_t j = 0; j < FRAME; ++j) {
    if (j < FRAME / 2) load(low_gains[j], gains_[j], 0);
    load(high_gains[j], gains_[j], FRAME / 2);
  }
  Quad low_carry;
  Quad high_carry;
  load(low_carry, carry_gain_, 0);
  load(high_carry, carry_gain_, FRAME / 2);
  const double frame_carry = carry_gain_[FRAME - 1];
  for (size_t frame = 0; frame + FRAME <= samples.size(); frame += FRAME) {
    float* const x = samples.data() + frame;
    double change[FRAME];
    for (size_t j = 0; j < FRAME; ++j) {
      const double input = x[j];
      change[j] = input - previous_input;
      previous_input = input;
    }
    // The frame's own share, in independent chains; the previous output
    // comes in last, and only one scalar product and sum link the frames.
    const Quad own_low = (low_gains[0] * change[0] + low_gains[1] * change[1]) +
                         (low_gains[2] * change[2] + low_gains[3] * change[3]);
    const Quad own_high = ((high_gains[0] * change[0] + high_gains[1] * change[1]) +
                           (high_gains[2] * change[2] + high_gains[3] * change[3])) +
                          ((high_gains[4] * change[4] + high_gains[5] * change[5]) +
                           (high_gains[6] * change[6] + high_gains[7] * change[7]));
    const Quad low = own_low + low_carry * previous_output;
    const Quad high = own_high + high_carry * previous_output;
    previous_output = own_high[3] + frame_carry * previous_output;
    const FloatQuad low_out = __builtin_convertvector(low, FloatQuad);
    const FloatQuad high_out = __builtin_convertvector(high, FloatQuad);
    for (size_t k = 0; k < FRAME / 2; ++k) {
      x[k] = low_out[k];
      x[k + FRAME / 2] = high_out[k];
    }
  }
  previous_input_ = previous_input;
  previous_output_ = previous_output;
}

}  // namespace korvus::audio
