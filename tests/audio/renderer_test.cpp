// The renderer's arithmetic: exact placing of times among samples, steps
// that settle exactly, and output that does not depend on how it is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "audio/sample_clock.h"
#include "audio/signal_chain.h"
#include "audio/step_kernel.h"
#include "audio/step_renderer.h"
#include "tests/audio/signals.h"

namespace korvus::audio {
namespace {

using testing::clocks;
using testing::seconds;

__extension__ typedef unsigned __int128 Uint128;

// Every time lands on the last sample at or before it, with its fraction
// to within one part in 2^32, at any rate and far into a run.
TEST(AudioSampleClock, PlacesTimesExactly) {
  const timeline::VirtualTime times[] = {0,
                                         1,
                                         clocks(1),
                                         timeline::UNITS_PER_SECOND - 1,
                                         timeline::UNITS_PER_SECOND,
                                         (timeline::VirtualTime{1} << 40) - 1,
                                         timeline::VirtualTime{1} << 40,
                                         123456789012345678,
                                         seconds(3600.0 * 24 * 30)};
  for (const uint32_t rate : {MIN_RATE_HZ, 11025u, 44100u, 48000u, 96001u, MAX_RATE_HZ}) {
    SampleClock clock(rate);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass goes back in time first
      for (const timeline::VirtualTime time : times) {
        const Uint128 scaled = Uint128{time} * rate;
        const uint64_t sample = uint64_t(scaled / timeline::UNITS_PER_SECOND);
        const Uint128 remainder = scaled % timeline::UNITS_PER_SECOND;
        const uint64_t fraction = uint64_t((remainder << 32) / timeline::UNITS_PER_SECOND);
        const SamplePoint point = clock.locate(time);
        EXPECT_EQ(point.sample, sample) << rate << " " << time;
        EXPECT_LE(fraction - point.fraction, 1u) << rate << " " << time;
        EXPECT_EQ(clock.sample_at(time), sample);
        EXPECT_EQ(clock.samples_before(time), sample + (remainder != 0 ? 1 : 0));
      }
    }
  }
}

// A single step: exactly the old level before its window, exactly the new
// one after it, whatever its phase between two samples.
TEST(AudioStepRenderer, StepSettlesExactlyToItsLevel) {
  for (const uint32_t rate : {44100u, 48000u, 96000u}) {
    const StepKernel kernel(rate);
    const SampleClock clock(rate);
    for (const timeline::VirtualTime offset :
         {clocks(0), clocks(1), clocks(0) + 7777, clocks(13) + 1}) {
      constexpr float SCALE = 0.25f;
      StepRenderer renderer(kernel, 3, SCALE);
      const timeline::VirtualTime time = seconds(0.01) + offset;
      renderer.change(time, 200);
      std::vector<float> out(4096, 0.0f);
      renderer.mix_into(out);
      const uint64_t edge = clock.sample_at(time);
      const uint64_t first = StepRenderer::first_reach(kernel, edge);
      const uint64_t last = edge + kernel.taps() - kernel.lookback();
      for (uint64_t i = 0; i < out.size(); ++i) {
        if (i < first) {
          ASSERT_EQ(out[i], 3 * SCALE) << rate << " " << i;
        } else if (i >= last) {
          ASSERT_EQ(out[i], 200 * SCALE) << rate << " " << i;
        }
      }
      EXPECT_NE(out[edge], 3 * SCALE);
      EXPECT_NE(out[edge + 1], 200 * SCALE);
    }
  }
}

// A changes list rendered in pieces of 1, 7 and 4096 samples, and with the
// changes handed over one by one or all at once, gives the same bits.
class CutInvariance : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CutInvariance, OutputDoesNotDependOnHowItIsCut) {
  const uint32_t RATE = GetParam();
  const timeline::VirtualTime end = seconds(0.3);
  const std::vector<timeline::LevelChange> speaker = testing::pulse_train(clocks(3), end, 27, 11);
  const uint8_t values[] = {4, 124, 60, 60, 17, 99, 128};
  const std::vector<timeline::LevelChange> dac =
      testing::level_sequence(seconds(0.1) + 1790, end, 80, values);
  const size_t count = size_t(SignalChain(RATE).samples_before(end));

  SignalChain whole_chain(RATE);
  whole_chain.speaker_change(speaker);
  whole_chain.dac_change(dac);
  std::vector<float> whole(count);
  whole_chain.render(whole);

  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    SignalChain chain(RATE);
    std::vector<float> pieces;
    size_t next_speaker = 0;
    size_t next_dac = 0;
    while (pieces.size() < count) {
      // Hand over the changes just as far as the next piece needs them.
      const size_t wanted = std::min(count, pieces.size() + piece);
      while (next_speaker < speaker.size() &&
             chain.final_samples(speaker[next_speaker].time) < wanted + 8) {
        chain.speaker_change(std::span(speaker).subspan(next_speaker++, 1));
      }
      while (next_dac < dac.size() && chain.final_samples(dac[next_dac].time) < wanted + 8) {
        chain.dac_change(std::span(dac).subspan(next_dac++, 1));
      }
      std::vector<float> out(wanted - pieces.size());
      chain.render(out);
      pieces.insert(pieces.end(), out.begin(), out.end());
    }
    EXPECT_EQ(pieces, whole) << piece;
  }
}

// The rates of each kind of kernel: 40 taps, 32 taps, and a wide one.
INSTANTIATE_TEST_SUITE_P(AudioSignalChain, CutInvariance,
                         ::testing::Values(44100u, 48000u, 96000u));

// Every supported rate's kernel stays within the swing the gains allow for.
TEST(AudioStepKernel, SwingStaysWithinTheGainsBound) {
  for (uint32_t rate = MIN_RATE_HZ; rate <= MAX_RATE_HZ; rate += 9973) {
    EXPECT_LE(StepKernel(rate).swing_bound(), MAX_KERNEL_SWING) << rate;
  }
}

// Renders made at once on several threads (korvus-convert's workers) take
// one table for their rate, made once, the same as a kernel made alone.
TEST(AudioStepKernel, ThreadsShareOneTableForARate) {
  std::vector<std::shared_ptr<const StepKernel>> taken(8);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < taken.size(); ++i) {
      threads.emplace_back([&taken, i] { taken[i] = StepKernel::shared(i % 2 ? 44100 : 96000); });
    }
  }
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], taken[i % 2]) << i;
  EXPECT_NE(taken[0], taken[1]);
  const StepKernel alone(44100);
  const StepKernel& shared = *taken[1];
  ASSERT_EQ(shared.taps(), alone.taps());
  for (uint32_t phase = 0; phase <= KERNEL_PHASES; phase += 51) {
    EXPECT_TRUE(std::equal(alone.row(phase), alone.row(phase) + alone.taps(), shared.row(phase)))
        << phase;
  }
}

}  // namespace
}  // namespace korvus::audio
