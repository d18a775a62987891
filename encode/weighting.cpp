#include "encode/weighting.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace korvus::encode {

namespace {

using Polynomial = std::vector<double>;  // in z^-1, from the constant term up

Polynomial times(const Polynomial& p, const Polynomial& q) {
  Polynomial product(p.size() + q.size() - 1, 0.0);
  for (size_t i = 0; i < p.size(); ++i) {
    for (size_t j = 0; j < q.size(); ++j) product[i + j] += p[i] * q[j];
  }
  return product;
}

}  // namespace

DigitalFilter a_weighting(double rate_hz) {
  constexpr double POLE_HZ[] = {20.598997, 20.598997, 107.65265, 737.86223, 12194.217, 12194.217};
  constexpr size_t ZEROS_AT_DC = 4;
  constexpr double PREWARP_LIMIT = 0.4;
  // s = c (1 - z^-1) / (1 + z^-1). Each section holds one pole, s + p, and
  // either a zero at DC, s, or none; both sides are multiplied by 1 + z^-1.
  const double c = 2 * rate_hz;
  DigitalFilter filter;
  for (size_t k = 0; k < std::size(POLE_HZ); ++k) {
    // Poles well below half the rate are prewarped, so that the filter's
    // corners fall where the analogue filter's do.
    const double ratio = POLE_HZ[k] / rate_hz;
    const double p = ratio < PREWARP_LIMIT ? c * std::tan(std::numbers::pi * ratio)
                                           : 2 * std::numbers::pi * POLE_HZ[k];
    const double lead = c + p;
    FirstOrderSection section;
    section.a1 = (p - c) / lead;
    section.b0 = (k < ZEROS_AT_DC ? c : 1.0) / lead;
    section.b1 = (k < ZEROS_AT_DC ? -c : 1.0) / lead;
    filter.sections.push_back(section);
  }
  const double gain = gain_at(filter, rate_hz, 1000.0);
  filter.sections.front().b0 /= gain;
  filter.sections.front().b1 /= gain;
  return filter;
}

DirectForm direct_form(const DigitalFilter& filter) {
  DirectForm form{{1.0}, {1.0}};
  for (const FirstOrderSection& section : filter.sections) {
    form.b = times(form.b, {section.b0, section.b1});
    form.a = times(form.a, {1.0, section.a1});
  }
  return form;
}

double gain_at(const DigitalFilter& filter, double rate_hz, double frequency_hz) {
  const std::complex<double> z_inverse =
      std::polar(1.0, -2 * std::numbers::pi * frequency_hz / rate_hz);
  double gain = 1;
  for (const FirstOrderSection& section : filter.sections) {
    gain *= std::abs((section.b0 + section.b1 * z_inverse) / (1.0 + section.a1 * z_inverse));
  }
  return gain;
}

std::vector<double> filtered(const DigitalFilter& filter, const std::vector<double>& signal) {
  std::vector<double> out = signal;
  for (const FirstOrderSection& section : filter.sections) {
    double previous_in = 0, previous_out = 0;
    for (double& sample : out) {
      const double in = sample;
      sample = section.b0 * in + section.b1 * previous_in - section.a1 * previous_out;
      previous_in = in;
      previous_out = sample;
    }
  }
  return out;
}

}  // namespace korvus::encode
