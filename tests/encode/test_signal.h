// A test signal with something in every part of the band: a slow sweep, a
// steady tone and a little noise, peaking near full scale.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace korvus::testing {

inline std::vector<float> test_signal(double rate_hz, double seconds) {
  const auto count = static_cast<size_t>(rate_hz * seconds);
  std::vector<float> signal(count);
  uint32_t noise = 12345;
  double sweep_phase = 0;
  for (size_t n = 0; n < count; ++n) {
    const double t = double(n) / rate_hz;
    const double sweep_hz = 50 + 5000 * t / seconds;
    sweep_phase += 2 * std::numbers::pi * sweep_hz / rate_hz;
    noise = noise * 1664525u + 1013904223u;
    const double white = double(noise >> 8) / double(1u << 24) - 0.5;
    signal[n] = float(0.5 * std::sin(sweep_phase) +
                      0.35 * std::sin(2 * std::numbers::pi * 440 * t) + 0.1 * white);
  }
  return signal;
}

}  // namespace korvus::testing
