// Level timelines and measurements for the audio tests: constant pulse
// trains as the speaker gets them, DAC sequences, and a windowed spectrum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::audio::testing {

inline constexpr timeline::VirtualTime clocks(uint64_t count) {
  return count * timeline::UNITS_PER_CLOCK;
}
inline constexpr timeline::VirtualTime seconds(double count) {
  return timeline::VirtualTime(count * double(timeline::UNITS_PER_SECOND));
}

// Every `period` clocks the level goes to 0 and `width` clocks later back to
// 1, as the speaker does with constant codes; starts high at `first`.
std::vector<timeline::LevelChange> pulse_train(timeline::VirtualTime first,
                                               timeline::VirtualTime end, uint64_t period_clocks,
                                               uint64_t width_clocks);

// levels[i] from first + i * period, wrapping around the table until end.
std::vector<timeline::LevelChange> level_sequence(timeline::VirtualTime first,
                                                  timeline::VirtualTime end, uint64_t period_clocks,
                                                  std::span<const uint8_t> levels);

// A window of `length` samples from `from`, Kaiser-windowed (sidelobes far
// below -150 dB), as amplitudes in dB relative to a full-scale sine, one per
// bin of rate / length Hz. length is a power of two.
std::vector<double> spectrum_dbfs(std::span<const float> samples, size_t from, size_t length);

// The highest bin between low_hz and high_hz, leaving out `guard_bins`
// around each frequency in `skip_hz`.
double highest_dbfs(std::span<const double> spectrum, uint32_t rate_hz, double low_hz,
                    double high_hz, std::span<const double> skip_hz = {}, size_t guard_bins = 0);

// The amplitude of the sine at frequency_hz in samples[from, from + count),
// by correlation; exact when count spans whole periods.
double sine_amplitude(std::span<const float> samples, size_t from, size_t count, uint32_t rate_hz,
                      double frequency_hz);

}  // namespace korvus::audio::testing
