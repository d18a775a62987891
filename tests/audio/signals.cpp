/*
 * Builds the level timelines that the audio tests feed to the signal chain, and measures the
 * samples that come back. The timelines step through absolute time by whole clocks. For spectra,
 * spectrum_dbfs turns samples into dB bins and highest_dbfs scans them, taking the bin width from
 * the spectrum's size, so it must get all the bins. For one known frequency, sine_amplitude works
 * on the samples directly.
 */
#include "tests/audio/signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "tests/support/fft.h"

namespace korvus::audio::testing {

namespace {

constexpr double WINDOW_BETA = 24.0;

// Sums the power series, making each term from the one before: for x = 2, 1 + 1 + 0.25 and so on,
// until a term is negligible beside the sum.
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; term > sum * 1e-18; ++k) {
    term *= (x / 2.0) * (x / 2.0) / (double(k) * k);
    sum += term;
  }
  return sum;
}

}  // namespace

// The width must be below the period, or the changes leave time order. Period 18 and width 6 from
// clock 7 give 0 at 7, 1 at 13, 0 at 25.
std::vector<timeline::LevelChange> pulse_train(timeline::VirtualTime first,
                                               timeline::VirtualTime end, uint64_t period_clocks,
                                               uint64_t width_clocks) {
  std::vector<timeline::LevelChange> changes;
  for (timeline::VirtualTime time = first; time < end; time += clocks(period_clocks)) {
    changes.push_back({time, 0});
    changes.push_back({time + clocks(width_clocks), 1});
  }
  return changes;
}

std::vector<timeline::LevelChange> level_sequence(timeline::VirtualTime first,
                                                  timeline::VirtualTime end, uint64_t period_clocks,
                                                  std::span<const uint8_t> levels) {
  std::vector<timeline::LevelChange> changes;
  size_t i = 0;
  for (timeline::VirtualTime time = first; time < end; time += clocks(period_clocks), ++i) {
    changes.push_back({time, levels[i % levels.size()]});
  }
  return changes;
}

std::vector<double> spectrum_dbfs(std::span<const float> samples, size_t from, size_t length) {
  std::vector<std::complex<double>> data(length);
  double window_sum = 0.0;
  const double norm = bessel_i0(WINDOW_BETA);
  for (size_t i = 0; i < length; ++i) {
    const double r = 2.0 * double(i) / double(length - 1) - 1.0;
    // The max keeps rounding at the window's ends from giving sqrt a negative number.
    const double window = bessel_i0(WINDOW_BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    window_sum += window;
    data[i] = samples[from + i] * window;
  }
  korvus::testing::fft(data);
  std::vector<double> dbfs(length / 2);
  for (size_t i = 0; i < dbfs.size(); ++i) {
    // Doubling adds the half of a sine's amplitude that lies in the mirrored upper bins;
    // window_sum undoes the window's gain.
    const double amplitude = 2.0 * std::abs(data[i]) / window_sum;
    dbfs[i] = 20.0 * std::log10(amplitude + 1e-30);
  }
  return dbfs;
}

double highest_dbfs(std::span<const double> spectrum, uint32_t rate_hz, double low_hz,
                    double high_hz, std::span<const double> skip_hz, size_t guard_bins) {
  const double bin_hz = double(rate_hz) / double(2 * spectrum.size());
  // Also the result when no bin is left to scan, which would pass an upper limit unnoticed.
  double highest = -1000.0;
  for (size_t i = size_t(std::ceil(low_hz / bin_hz)); i < spectrum.size() && i * bin_hz <= high_hz;
       ++i) {
    const bool skipped = std::any_of(skip_hz.begin(), skip_hz.end(), [&](double hz) {
      return std::abs(double(i) - hz / bin_hz) <= double(guard_bins);
    });
    if (!skipped) highest = std::max(highest, spectrum[i]);
  }
  return highest;
}

double sine_amplitude(std::span<const float> samples, size_t from, size_t count, uint32_t rate_hz,
                      double frequency_hz) {
  // Correlating with both cosine and sine makes the result independent of the phase, and so of the
  // chain's delay.
  double in_phase = 0.0;
  double quadrature = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double angle = 2.0 * std::numbers::pi * frequency_hz * double(from + i) / rate_hz;
    in_phase += samples[from + i] * std::cos(angle);
    quadrature += samples[from + i] * std::sin(angle);
  }
  return 2.0 * std::hypot(in_phase, quadrature) / double(count);
}

}  // namespace korvus::audio::testing
