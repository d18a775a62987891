// The round-trip measurement itself: a known delay, gain and noise give the
// figures they should.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "round_trip_quality.h"

namespace korvus::testing {
namespace {

TEST(RoundTripQuality, FindsAFractionalDelayAndGainAndMeasuresTheNoise) {
  // Tones low enough for linear interpolation to delay them almost exactly.
  std::vector<float> source(48000);
  for (size_t n = 0; n < source.size(); ++n) {
    source[n] = float(0.5 * std::sin(n * 2 * M_PI * 440 / 48000) *
                          (1 + std::sin(n * 2 * M_PI * 3 / 48000)) +
                      0.3 * std::sin(n * 2 * M_PI * 1234 / 48000));
  }
  // The source 300.4 samples late, at -0.3 times its level (the speaker's
  // polarity may be either way), with noise 30 dB below it.
  std::vector<float> played(source.size() + 600, 0.0f);
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  double signal_energy = 0;
  for (const float s : source) signal_energy += s * s;
  const double noise_rms =
      0.3 * std::sqrt(signal_energy / double(source.size())) * std::pow(10, -1.5);
  for (size_t n = 0; n < played.size(); ++n) {
    const double t = double(n) - 300.4;
    const auto k = static_cast<long>(std::floor(t));
    double value = 0;
    if (k >= 0 && size_t(k) + 1 < source.size()) {
      const double fraction = t - double(k);
      value = source[size_t(k)] * (1 - fraction) + source[size_t(k) + 1] * fraction;
    }
    played[n] = float(-0.3 * value + noise_rms * noise(random));
  }
  const Quality quality = round_trip_quality(source, played, 960, 48000);
  EXPECT_NEAR(quality.delay_samples, 300.4, 0.1);
  EXPECT_NEAR(quality.snr_db, 30, 0.5);
  // Quiet frames count for less in the total than in the mean of frames.
  EXPECT_NEAR(quality.segmental_snr_db, 30, 3);
}

}  // namespace
}  // namespace korvus::testing
