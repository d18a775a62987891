#include "audio/step_kernel.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace korvus::audio {

namespace {

// Rejection that the window is shaped for.
constexpr double STOPBAND_DB = 110.0;
// From 44.1 kHz up: flat to PASSBAND_TOP_HZ, and everything that would fold
// back below AUDIBLE_TOP_HZ rejected. Lower rates keep the same shares of
// the rate.
constexpr double PASSBAND_TOP_HZ = 16200.0;
constexpr double AUDIBLE_TOP_HZ = 20000.0;
constexpr double FULL_BAND_RATE_HZ = 44100.0;
// No higher cut-off even when the rate allows it: the speaker's carrier
// above it is of no use to anyone.
constexpr double MAX_CUTOFF_HZ = 22000.0;
constexpr uint32_t TAP_MULTIPLE = 8;  // whole vector registers per row

// Kaiser's formulas for the window's shape and for the taps that a
// transition band (as a share of the rate) needs.
constexpr double kaiser_beta(double stopband_db) { return 0.1102 * (stopband_db - 8.7); }
double kaiser_taps(double stopband_db, double transition_share) {
  return (stopband_db - 8.0) / (2.285 * 2.0 * std::numbers::pi * transition_share);
}

double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter_x2 = x * x / 4.0;
  for (int k = 1; term > sum * 1e-17; ++k) {
    term *= quarter_x2 / (double(k) * k);
    sum += term;
  }
  return sum;
}

// The windowed sinc at v samples from the edge, cutoff in cycles per sample.
struct Impulse {
  double cutoff = 0.0;
  double half_width = 0.0;
  double beta = 0.0;
  double window_norm = 1.0;

  double operator()(double v) const {
    const double r = v / half_width;
    if (r <= -1.0 || r >= 1.0) return 0.0;
    const double window = bessel_i0(beta * std::sqrt(1.0 - r * r)) / window_norm;
    const double x = 2.0 * cutoff * v;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    return 2.0 * cutoff * sinc * window;
  }
};

struct Integrals {
  double value = 0.0;
  double magnitude = 0.0;  // of |f|
};

// Two-point Gauss-Legendre on [a, b]: exact far below float precision for
// intervals this short.
template <typename F>
Integrals integrate(const F& f, double a, double b) {
  constexpr double NODE = 0.5773502691896258;  // 1 / sqrt(3)
  const double mid = (a + b) / 2.0;
  const double half = (b - a) / 2.0;
  const double low = f(mid - half * NODE);
  const double high = f(mid + half * NODE);
  return {(low + high) * half, (std::abs(low) + std::abs(high)) * half};
}

}  // namespace

KernelDesign design_kernel(uint32_t rate_hz) {
  const double rate = rate_hz;
  const double share = std::min(1.0, rate / FULL_BAND_RATE_HZ);
  const double passband_hz = PASSBAND_TOP_HZ * share;
  // Where aliases would land at or below the audible top.
  double stopband_hz = rate - AUDIBLE_TOP_HZ * share;
  if ((passband_hz + stopband_hz) / 2.0 > MAX_CUTOFF_HZ)
    stopband_hz = 2.0 * MAX_CUTOFF_HZ - passband_hz;
  const double taps = kaiser_taps(STOPBAND_DB, (stopband_hz - passband_hz) / rate);
  const uint32_t whole_taps = uint32_t(std::ceil(taps / TAP_MULTIPLE)) * TAP_MULTIPLE;
  return {whole_taps, (passband_hz + stopband_hz) / 2.0, kaiser_beta(STOPBAND_DB)};
}

std::shared_ptr<const StepKernel> StepKernel::shared(uint32_t rate_hz) {
  static std::mutex mutex;
  static std::vector<std::shared_ptr<const StepKernel>> made;
  const std::lock_guard lock(mutex);
  for (const auto& kernel : made) {
    if (kernel->rate_hz() == rate_hz) return kernel;
  }
  return made.emplace_back(std::make_shared<const StepKernel>(rate_hz));
}

StepKernel::StepKernel(uint32_t rate_hz) : rate_hz_(rate_hz) {
  const KernelDesign design = design_kernel(rate_hz);
  taps_ = design.taps;
  const uint32_t half = taps_ / 2;
  const Impulse impulse{design.cutoff_hz / rate_hz, double(half), design.beta,
                        bessel_i0(design.beta)};

  // The step on the table's grid of 1/KERNEL_PHASES sample, from -half to
  // +half; the integral of |h| along with it.
  const size_t points = size_t{taps_} * KERNEL_PHASES;
  const double spacing = 1.0 / KERNEL_PHASES;
  // The impulse is even and the grid symmetric about 0 (its points are
  // exact binary fractions), so the second half's integrals are the first
  // half's, mirrored, to the bit: each is worked out once, which halves a
  // run's start-up here.
  std::vector<Integrals> parts(points);
  for (size_t i = 0; i < points; ++i) {
    const size_t mirrored = points - 1 - i;
    if (mirrored < i) {
      parts[i] = parts[mirrored];
      continue;
    }
    const double a = -double(half) + double(i) * spacing;
    parts[i] = integrate(impulse, a, a + spacing);
  }
  std::vector<double> step(points + 1, 0.0);
  double swing = 0.0;
  for (size_t i = 0; i < points; ++i) {
    step[i + 1] = step[i] + parts[i].value;
    swing += parts[i].magnitude;
  }
  const double total = step[points];
  swing_bound_ = swing / total;

  // Phase p, tap k: the step at (k - lookback) - p / KERNEL_PHASES, which is
  // grid point (k + 1) * KERNEL_PHASES - p.
  table_.assign(size_t{KERNEL_PHASES + 1} * row_stride(), 0.0f);
  for (uint32_t p = 0; p <= KERNEL_PHASES; ++p) {
    float* const row_values = table_.data() + size_t{p} * row_stride() + KERNEL_ROW_PADDING;
    for (uint32_t k = 0; k < taps_; ++k) {
      row_values[k] = float(step[size_t{k + 1} * KERNEL_PHASES - p] / total);
    }
    std::fill_n(row_values + taps_, KERNEL_ROW_PADDING, 1.0f);
  }
}

}  // namespace korvus::audio
