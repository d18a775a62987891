/*
 * Transforms samples in place, first putting them in bit-reversed order so that butterflies can
 * then merge ever longer blocks.
 */
#include "tests/support/fft.h"

#include <numbers>

namespace korvus::testing {

void fft(std::vector<std::complex<double>>& data) {
  const size_t n = data.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    // Adds one to j with its bits mirrored: for n = 8, j runs 4, 2, 6, 1, 5, 3, 7.
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / double(length);
    for (size_t start = 0; start < n; start += length) {
      for (size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> twiddle = std::polar(1.0, angle * double(k));
        const std::complex<double> odd = data[start + k + length / 2] * twiddle;
        data[start + k + length / 2] = data[start + k] - odd;
        data[start + k] += odd;
      }
    }
  }
}

}  // namespace korvus::testing
