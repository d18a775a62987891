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
// a time: within a frame, s[k] = p * (s[k-1] + x[k] - x[k-1]) from s = 0, and
// y[k] = p^(k+1) * y[-1] + s[k]. Only the last step links one frame to the
// next, so the processor overlaps the frames' arithmetic.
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

 private:
  double pole_ = 0.0;
  std::array<double, FRAME> carry_gain_{};  // p^(k+1)
  double previous_input_ = 0.0;
  double previous_output_ = 0.0;
};

}  // namespace korvus::audio
