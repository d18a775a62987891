// The A-weighting of IEC 61672 as a digital filter at any rate: how loud
// noise of each frequency sounds, for the level types' code search and for
// measuring what a listener hears of the error.
#pragma once

#include <vector>

namespace korvus::encode {

// y[n] = b0 x[n] + b1 x[n-1] - a1 y[n-1].
struct FirstOrderSection {
  double b0 = 1, b1 = 0, a1 = 0;
};

// A cascade of first-order sections.
struct DigitalFilter {
  std::vector<FirstOrderSection> sections;
};

// The same filter in direct form: y[n] = sum b[k] x[n-k] - sum over k >= 1
// of a[k] y[n-k], a[0] being 1.
struct DirectForm {
  std::vector<double> b;
  std::vector<double> a;
};
DirectForm direct_form(const DigitalFilter& filter);

// The analogue A-weighting (poles at 20.6, 107.7, 737.9 and 12194 Hz, four
// zeros at 0 Hz) by the bilinear transform at rate_hz, with a gain of 1 at
// 1 kHz.
DigitalFilter a_weighting(double rate_hz);

// The filter's gain at frequency_hz.
double gain_at(const DigitalFilter& filter, double rate_hz, double frequency_hz);

// The signal through the filter, section by section, from rest.
std::vector<double> filtered(const DigitalFilter& filter, const std::vector<double>& signal);

}  // namespace korvus::encode
