/*
 * Scores a played sound against its source by first undoing what should not count as error: delay,
 * level and polarity. The delay found by correlation shifts the source into a reference on the
 * played sound's time axis, and a single least-squares gain scales that reference. What the played
 * sound then holds beyond the scaled reference is the noise. The same signal and noise feed all
 * three ratios, which differ in how they weight frequency and time.
 */
#include "round_trip_quality.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "encode/weighting.h"
#include "tests/support/fft.h"

namespace korvus::testing {

namespace {

using Complex = std::complex<double>;

// The delay of played against source at which they correlate best, with a
// parabola through the peak for the fraction.
double best_delay(std::span<const float> source, std::span<const float> played) {
  // Padding to at least the sum of both lengths keeps the circular correlation from wrapping late
  // delays onto early ones.
  size_t size = 1;
  while (size < source.size() + played.size()) size <<= 1;
  std::vector<Complex> a(size), b(size);
  std::copy(source.begin(), source.end(), a.begin());
  std::copy(played.begin(), played.end(), b.begin());
  fft(a);
  fft(b);
  // The inverse transform, unscaled, as the conjugate of the forward one of the conjugate.
  for (size_t k = 0; k < size; ++k) a[k] = std::conj(b[k] * std::conj(a[k]));
  fft(a);
  // Delays 0 to played.size(): the played sound starts after the source.
  auto value = [&](size_t delay) { return std::fabs(a[delay].real()); };
  size_t best = 0;
  for (size_t delay = 1; delay < played.size(); ++delay) {
    if (value(delay) > value(best)) best = delay;
  }
  // A peak at delay 0 has no left neighbour to fit a parabola through.
  if (best == 0) return 0;
  const double left = value(best - 1), middle = value(best), right = value(best + 1);
  // Neighbours 8 and 9 around a peak of 10 give a curvature of -3 and a shift of 0.17 towards the
  // larger one.
  const double curvature = left - 2 * middle + right;
  return double(best) + (curvature == 0 ? 0 : 0.5 * (left - right) / curvature);
}

// source delayed by delay samples (fractional), by windowed-sinc
// interpolation; the fraction, and so the taps, are the same for every sample.
std::vector<double> delayed(std::span<const float> source, double delay, size_t length) {
  constexpr long HALF_TAPS = 32;
  const double whole = std::floor(delay);
  const double fraction = delay - whole;  // output n takes source n - whole - fraction
  std::vector<double> taps;
  for (long j = -HALF_TAPS; j < HALF_TAPS; ++j) {
    const double x = double(j) - fraction;  // from source sample n - whole - j
    const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    taps.push_back(sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / HALF_TAPS)));
  }
  std::vector<double> out(length, 0.0);
  for (size_t n = 0; n < length; ++n) {
    // With a delay of 300.4, output 1000 wants source position 699.6: j = 0 takes sample 700 at x
    // = -0.4, and j = 1 takes 699 at x = 0.6.
    const long centre = long(n) - long(whole);
    double sum = 0;
    for (long j = -HALF_TAPS; j < HALF_TAPS; ++j) {
      const long k = centre - j;
      // Samples beyond either end of the source count as silence.
      if (k < 0 || k >= long(source.size())) continue;
      sum += source[size_t(k)] * taps[size_t(j + HALF_TAPS)];
    }
    out[n] = sum;
  }
  return out;
}

double decibels(double signal, double noise) {
  // The floors keep the result finite; silence against silence gives 0 dB.
  return 10 * std::log10(std::max(signal, 1e-30) / std::max(noise, 1e-30));
}

}  // namespace

Quality round_trip_quality(std::span<const float> source, std::span<const float> played,
                           size_t frame_samples, double rate_hz) {
  Quality quality;
  quality.delay_samples = best_delay(source, played);
  const std::vector<double> reference = delayed(source, quality.delay_samples, played.size());
  // Compare where the source lies, whole.
  const auto first = static_cast<size_t>(std::ceil(quality.delay_samples));
  const size_t last = std::min(played.size(), first + source.size());
  double cross = 0, energy = 0;
  for (size_t n = first; n < last; ++n) {
    cross += reference[n] * played[n];
    energy += reference[n] * reference[n];
  }
  // Negative when the played sound is inverted, so polarity costs nothing.
  const double gain = energy > 0 ? cross / energy : 0;
  double signal_total = 0, noise_total = 0;
  std::vector<std::pair<double, double>> frames;
  // A last partial frame is left out of the plain and segmental figures, though the weighted one
  // includes it. frame_samples must be above zero for the loop to advance.
  for (size_t start = first; start + frame_samples <= last; start += frame_samples) {
    double signal = 0, noise = 0;
    for (size_t n = start; n < start + frame_samples; ++n) {
      const double wanted = gain * reference[n];
      signal += wanted * wanted;
      noise += (played[n] - wanted) * (played[n] - wanted);
    }
    frames.emplace_back(signal, noise);
    signal_total += signal;
    noise_total += noise;
  }
  quality.snr_db = decibels(signal_total, noise_total);
  std::vector<double> wanted, error;
  // Filtered as one continuous run, so the filter does not restart at each frame.
  for (size_t n = first; n < last; ++n) {
    wanted.push_back(gain * reference[n]);
    error.push_back(played[n] - gain * reference[n]);
  }
  const encode::DigitalFilter weighting = encode::a_weighting(rate_hz);
  auto energy_of = [](const std::vector<double>& samples) {
    double sum = 0;
    for (const double sample : samples) sum += sample * sample;
    return sum;
  };
  quality.weighted_snr_db = decibels(energy_of(encode::filtered(weighting, wanted)),
                                     energy_of(encode::filtered(weighting, error)));
  double loudest = 0;
  for (const auto& frame : frames) loudest = std::max(loudest, frame.first);
  double sum = 0;
  size_t counted = 0;
  for (const auto& [signal, noise] : frames) {
    // These are energies, so a factor of 1e-5 is 50 dB.
    if (signal < loudest * 1e-5) continue;
    // The clamp keeps one nearly perfect or very poor frame from dominating the mean: 60 dB counts
    // as 35.
    sum += std::clamp(decibels(signal, noise), -10.0, 35.0);
    ++counted;
  }
  quality.segmental_snr_db = counted > 0 ? sum / double(counted) : 0;
  return quality;
}

}  // namespace korvus::testing
