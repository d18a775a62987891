// A plain radix-2 FFT for the tests' measurements.
#pragma once

#include <complex>
#include <vector>

namespace korvus::testing {

// The forward transform of data in place, unscaled; its size is a power of two.
void fft(std::vector<std::complex<double>>& data);

}  // namespace korvus::testing
