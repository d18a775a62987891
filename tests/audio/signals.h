// Level timelines and measurements for the audio tests: constant pulse
// trains as the speaker gets them, DAC sequences, and a windowed spectrum.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/device_sink.h"
#include "pc/virtual_time.h"

namespace korvus::audio::testing {

inline constexpr pc::VirtualTime clocks(uint64_t count) { return count * pc::UNITS_PER_CLOCK; }
inline constexpr pc::VirtualTime seconds(double count) {
  return pc::VirtualTime(count * double(pc::UNITS_PER_SECOND));
}

// Every `period` clocks the level goes to 0 and `width` clocks later back to
// 1, as the speaker does with constant codes; starts high at `first`.
std::vector<pc::LevelChange> pulse_train(pc::VirtualTime first, pc::VirtualTime end,
                                         uint64_t period_clocks, uint64_t width_clocks);

// levels[i] from first + i * period, wrapping around the table until end.
std::vector<pc::LevelChange> level_sequence(pc::VirtualTime first, pc::VirtualTime end,
                                            uint64_t period_clocks,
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
