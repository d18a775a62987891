// What the rendered sound must be: free of carrier residue and aliases,
// flat across the band, never clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "audio/signal_chain.h"
#include "tests/audio/signals.h"

namespace korvus::audio {
namespace {

using testing::clocks;
using testing::seconds;

// A power of two, as spectrum_dbfs requires. At 48000 Hz it makes bins about 0.73 Hz wide.
constexpr size_t FFT_LENGTH = 65536;
// Long enough for the DC blocker to forget the start.
constexpr double SETTLE_SECONDS = 0.5;

enum class Device : uint8_t { speaker, card };

// Plays one device's changes through a fresh chain, so no case inherits another's state. All
// changes go in before the single render call.
std::vector<float> render(uint32_t rate_hz, Device device,
                          std::span<const timeline::LevelChange> changes, size_t count) {
  SignalChain chain(rate_hz);
  if (device == Device::speaker) {
    chain.speaker_change(changes);
  } else {
    chain.dac_change(changes);
  }
  std::vector<float> samples(count);
  chain.render(samples);
  return samples;
}

// Constant codes: the speaker's pulses, or the card's DAC swinging between
// two values on every tick. Everything in 20 Hz .. 20 kHz but the card's own
// tone must lie below -100 dBFS.
struct CarrierCase {
  uint32_t rate_hz = 0;
  Device device = Device::speaker;
  uint32_t divisor = 0;
  // Stays 0 for the card, whose branch never reads it.
  uint32_t width_clocks = 0;  // speaker pulses

  // GoogleTest prints the parameter with this when a case fails; the device is left out here but
  // stands in the test's name.
  friend std::ostream& operator<<(std::ostream& out, const CarrierCase& c) {
    return out << c.rate_hz << " Hz, divisor " << c.divisor << ", width " << c.width_clocks;
  }
};

class CarrierResidual : public ::testing::TestWithParam<CarrierCase> {};

TEST_P(CarrierResidual, NothingAudibleAboveMinus100Dbfs) {
  const CarrierCase c = GetParam();
  const size_t settle = size_t(SETTLE_SECONDS * c.rate_hz);
  // The changes run 100 samples past the last one measured, so the end of the train stays out of
  // the spectrum.
  const timeline::VirtualTime end = seconds(double(settle + FFT_LENGTH + 100) / c.rate_hz);
  std::vector<timeline::LevelChange> changes;
  std::vector<double> tones_hz;
  if (c.device == Device::speaker) {
    // The speaker pulses twice per divisor: divisor 80 gives a pulse every 40 clocks. Its tones_hz
    // stays empty, so no bin is excused.
    changes = testing::pulse_train(clocks(7), end, c.divisor / 2, c.width_clocks);
  } else {
    const uint8_t levels[] = {4, 124};
    changes = testing::level_sequence(clocks(7), end, c.divisor, levels);
    // A full swing takes two ticks, hence the extra half. Both levels last equally long, so the
    // square wave has only odd harmonics: the tone, then 3 and 5 times it, up to 20 kHz.
    const double tone_hz = double(TIMER_CLOCK_HZ) / c.divisor / 2.0;
    for (double hz = tone_hz; hz <= 20000.0; hz += 2.0 * tone_hz) tones_hz.push_back(hz);
  }
  const std::vector<float> samples = render(c.rate_hz, c.device, changes, settle + FFT_LENGTH);
  const std::vector<double> spectrum = testing::spectrum_dbfs(samples, settle, FFT_LENGTH);
  // The guard of 20 bins on each side must cover the window's main lobe, which reaches nearly 8
  // bins from a tone.
  EXPECT_LT(testing::highest_dbfs(spectrum, c.rate_hz, 20.0, 20000.0, tones_hz, 20), -100.0);
  for (const double hz : tones_hz) {
    // The skipped tones must really be there, so that the guards above cannot hide a tone that is
    // missing or misplaced.
    EXPECT_GT(testing::highest_dbfs(spectrum, c.rate_hz, hz - 2.0, hz + 2.0), -20.0) << hz;
  }
}

std::vector<CarrierCase> carrier_cases() {
  std::vector<CarrierCase> cases;
  for (const uint32_t rate : {44100u, 48000u}) {
    for (const uint32_t divisor : {36u, 54u, 80u}) {
      // The narrowest pulse, and about a third of the pulse period: for divisor 80, 13 clocks of
      // 40.
      for (const uint32_t width : {1u, divisor / 6}) {
        cases.push_back({rate, Device::speaker, divisor, width});
      }
      cases.push_back({rate, Device::card, divisor, 0});
    }
  }
  return cases;
}

// GoogleTest needs unique names of letters, digits and underscores, such as
// speaker_44100Hz_divisor36_width6.
INSTANTIATE_TEST_SUITE_P(AudioQuality, CarrierResidual, ::testing::ValuesIn(carrier_cases()),
                         [](const auto& info) {
                           const CarrierCase& c = info.param;
                           return std::string(c.device == Device::speaker ? "speaker" : "card") +
                                  "_" + std::to_string(c.rate_hz) + "Hz_divisor" +
                                  std::to_string(c.divisor) + "_width" +
                                  std::to_string(c.width_clocks);
                         });

// A sine played through each device with the finest steps it allows: the
// DAC's levels on every clock, the speaker's bits from a sigma-delta
// modulator at the clock rate. Its level must arrive within 0.2 dB.
struct PassbandCase {
  uint32_t rate_hz = 0;
  Device device = Device::speaker;
  double frequency_hz = 0.0;

  friend std::ostream& operator<<(std::ostream& out, const PassbandCase& c) {
    return out << c.rate_hz << " Hz, " << c.frequency_hz << " Hz";
  }
};

class Passband : public ::testing::TestWithParam<PassbandCase> {};

// Emits a change on every clock before end, even when the level stays the same.
std::vector<timeline::LevelChange> clocked_sine(Device device, double frequency_hz,
                                                double amplitude, timeline::VirtualTime end) {
  std::vector<timeline::LevelChange> changes;
  double error = 0.0;
  for (uint64_t clock = 0; clocks(clock) < end; ++clock) {
    const double x =
        std::sin(2.0 * std::numbers::pi * frequency_hz * double(clock) / TIMER_CLOCK_HZ);
    uint8_t level = 0;
    if (device == Device::card) {
      // With the test's amplitude of 60 the levels run from 2 to 122, so the cast to uint8_t never
      // wraps.
      level = uint8_t(std::lround(62.0 + amplitude * x));
    } else {
      const double wanted = 0.5 + amplitude * x;
      // The error carries what the bits so far still owe the sine, and stays within half a level.
      // The first clock wants 0.5 and gives 1, leaving -0.5; the next wants just over 0.5, sums to
      // about 0 and gives 0. Amplitude 0.4 keeps the wanted level between 0.1 and 0.9, which
      // single bits can average.
      level = error + wanted >= 0.5 ? 1 : 0;
      error += wanted - level;
    }
    changes.push_back({clocks(clock), level});
  }
  return changes;
}

TEST_P(Passband, SineKeepsItsLevel) {
  const PassbandCase c = GetParam();
  const double amplitude = c.device == Device::card ? 60.0 : 0.4;
  // Scales device levels to output samples. The division by MAX_KERNEL_SWING is the headroom kept
  // for the kernel's overshoot, so the expected sine is smaller than full scale by that factor.
  const double gain = c.device == Device::card ? 1.0 / (MAX_KERNEL_SWING * DAC_LEVEL_RANGE)
                                               : 1.0 / (MAX_KERNEL_SWING * SPEAKER_LEVEL_RANGE);
  const size_t settle = size_t(SETTLE_SECONDS * c.rate_hz);
  // Half a second to settle, one second to measure and 0.1 s to spare.
  const timeline::VirtualTime end = seconds(SETTLE_SECONDS + 1.1);
  const std::vector<float> samples =
      render(c.rate_hz, c.device, clocked_sine(c.device, c.frequency_hz, amplitude, end),
             settle + c.rate_hz);
  // Measures exactly one second, so every whole-number frequency spans whole periods, as
  // sine_amplitude needs to be exact.
  const double measured =
      testing::sine_amplitude(samples, settle, c.rate_hz, c.rate_hz, c.frequency_hz);
  // 0.2 dB allows the amplitude to be off by about 2.3 percent.
  EXPECT_NEAR(20.0 * std::log10(measured / (amplitude * gain)), 0.0, 0.2);
}

// Keep the frequencies whole numbers of Hz: the one-second measurement relies on it, and the test
// names cut off any fraction, which could make two names equal.
std::vector<PassbandCase> passband_cases() {
  std::vector<PassbandCase> cases;
  for (const uint32_t rate : {44100u, 48000u}) {
    for (const double hz : {100.0, 1000.0, 5000.0, 10000.0, 16000.0}) {
      cases.push_back({rate, Device::card, hz});
    }
    cases.push_back({rate, Device::speaker, 1000.0});
    cases.push_back({rate, Device::speaker, 16000.0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AudioQuality, Passband, ::testing::ValuesIn(passband_cases()),
                         [](const auto& info) {
                           const PassbandCase& c = info.param;
                           return std::string(c.device == Device::speaker ? "speaker" : "card") +
                                  "_" + std::to_string(c.rate_hz) + "Hz_" +
                                  std::to_string(int(c.frequency_hz)) + "Hz";
                         });

}  // namespace
}  // namespace korvus::audio
