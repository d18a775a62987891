// The AC coupling of the speaker's and the card's outputs: a one-pole
// high-pass that removes DC, so that playback starting on an off-centre
// level does not thump and the card's DAC values play centred.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvus::audio {

// Low enough to leave the bass alone (-0.2 dB at 46 Hz), high enough to
// settle within a few tens of milliseconds.
inline constexpr double DC_BLOCK_CUTOFF_HZ = 10.0;

// y[n] = p * (y[n-1] + x[n] - x[n-1]), worked out a frame of eight samples at
// a time. With d[j] = x[j] - x[j-1], a frame's outputs are
//   y[k] = p^(k+1) * y[-1] + sum over j <= k of p^(k-j+1) * d[j],
// a small matrix product that runs as vector code; only y[7] links one frame
// to the next.
class DcBlocker {
 public:
  static constexpr size_t FRAME = 8;

  // Starts settled on a constant input of initial_input, so that the first
  // output is 0.
  DcBlocker(uint32_t rate_hz, double initial_input);

  // Filters whole frames in place (samples.size() a multiple of FRAME). The
  // output stays within the input's range of values (highest minus lowest)
  // on either side of 0.
  void process(std::span<float> samples);

  // Starts again settled on a constant input, as the constructor does: the
  // coupling charged to that level, the next output 0 for it.
  void settle_on(double input) {
    previous_input_ = input;
    previous_output_ = 0.0;
  }

 private:
  // gains_[j][k] = p^(k-j+1) for j <= k, else 0: what d[j] adds to y[k].
  std::array<std::array<double, FRAME>, FRAME> gains_{};
  std::array<double, FRAME> carry_gain_{};  // p^(k+1)
  double previous_input_ = 0.0;
  double previous_output_ = 0.0;
};

}  // namespace korvus::audio
