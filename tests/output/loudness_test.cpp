// The loudness meter gives the same figures, to the bit, whether its true
// peak is measured in one pass or stretch by stretch on threads.
#include "output/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace korvus::output {
namespace {

constexpr uint32_t RATE_HZ = 48000;

// Ten seconds of a tone with single-sample spikes, the loudest of them just
// after the meter's stretches of 32768 samples begin, where an
// oversampling filter that forgot the samples before would misjudge them.
std::vector<int16_t> spiky_sound() {
  std::vector<int16_t> samples(10 * RATE_HZ);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = int16_t(std::lround(6000.0 * std::sin(double(i) * 0.031)));
  }
  for (size_t stretch = 32768; stretch < samples.size(); stretch += 32768) {
    samples[stretch - 1] = int16_t(20000 + stretch / 32768);
    samples[stretch] = int16_t(-20000 - stretch / 32768);
    samples[stretch + 1] = 20000;
  }
  samples[5 * 32768 + 2] = 32767;
  samples[5 * 32768 + 3] = -32768;
  return samples;
}

Loudness measured(const std::vector<int16_t>& samples, uint32_t peak_threads, size_t block) {
  LoudnessMeter meter(RATE_HZ, std::nullopt, peak_threads);
  for (size_t at = 0; at < samples.size(); at += block) {
    const size_t count = std::min(block, samples.size() - at);
    EXPECT_TRUE(meter.write(std::span(samples).subspan(at, count)));
  }
  return meter.loudness();
}

TEST(LoudnessMeter, ThreadsMeasureTheTruePeakOfASinglePass) {
  const std::vector<int16_t> samples = spiky_sound();
  const Loudness single = measured(samples, 0, 480);
  EXPECT_GT(single.true_peak_dbtp, -0.1);  // the spikes overshoot between samples
  for (const uint32_t threads : {1u, 2u, 3u}) {
    for (const size_t block : {size_t{480}, size_t{32768}, size_t{100'000}}) {
      const Loudness shared = measured(samples, threads, block);
      EXPECT_EQ(shared.true_peak_dbtp, single.true_peak_dbtp) << threads << " threads, " << block;
      EXPECT_EQ(shared.integrated_lufs, single.integrated_lufs) << threads << " threads, " << block;
      EXPECT_EQ(shared.samples, single.samples);
    }
  }
}

// A bounded pass takes as many samples as it may, with or without threads.
TEST(LoudnessMeter, ABoundedPassIsFullAtItsBound) {
  const std::vector<int16_t> samples = spiky_sound();
  for (const uint32_t threads : {0u, 2u}) {
    LoudnessMeter meter(RATE_HZ, 40000, threads);
    EXPECT_TRUE(meter.write(std::span(samples).first(30000)));
    EXPECT_FALSE(meter.full());
    EXPECT_TRUE(meter.write(std::span(samples).subspan(30000, 30000)));
    EXPECT_TRUE(meter.full());
    EXPECT_FALSE(meter.write(std::span(samples).subspan(60000, 10)));
    EXPECT_EQ(meter.loudness().samples, 40000u);
  }
}

}  // namespace
}  // namespace korvus::output
