// The audio path as the virtual PC and the sinks see it: deliveries however
// cut, the rendered length, levels that never clip, and a failing sink.
#include "audio/audio_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio/step_kernel.h"
#include "output/render_pipeline.h"
#include "output/write_behind_sink.h"
#include "tests/audio/signals.h"

namespace korvus::output {
namespace {

using audio::testing::clocks;
using audio::testing::seconds;

class CaptureSink final : public audio::SampleSink {
 public:
  explicit CaptureSink(size_t writes_before_failure = SIZE_MAX)
      : writes_left_(writes_before_failure) {}
  bool write(std::span<const int16_t> block) override {
    ++writes_;
    if (writes_left_ == 0) return false;
    --writes_left_;
    samples.insert(samples.end(), block.begin(), block.end());
    return true;
  }
  std::string error() const override { return writes_left_ == 0 ? "full" : ""; }

  std::vector<int16_t> samples;
  size_t writes_ = 0;

 private:
  size_t writes_left_ = SIZE_MAX;
};

// Speaker pulses for a while, then the card: both devices in one run.
struct Timelines {
  std::vector<timeline::LevelChange> speaker;
  std::vector<timeline::LevelChange> dac;
  timeline::VirtualTime end = seconds(0.5);
};

Timelines both_devices() {
  Timelines timelines;
  timelines.speaker = audio::testing::pulse_train(clocks(100), seconds(0.25), 40, 17);
  const uint8_t values[] = {60, 4, 124, 90, 33};
  timelines.dac = audio::testing::level_sequence(seconds(0.2), seconds(0.45), 80, values);
  timelines.dac.push_back({seconds(0.45), timeline::DAC_SILENT_LEVEL});
  return timelines;
}

// The same mix for `seconds_long`, long enough to fill many of the render
// pipeline's chunks: speaker pulses all along, the card over the middle.
Timelines both_devices_for(double seconds_long) {
  Timelines timelines;
  timelines.end = seconds(seconds_long);
  timelines.speaker = audio::testing::pulse_train(clocks(100), timelines.end, 40, 17);
  const uint8_t values[] = {60, 4, 124, 90, 33, 250, 0};
  timelines.dac =
      audio::testing::level_sequence(seconds(0.2), timelines.end - seconds(0.2), 80, values);
  timelines.dac.push_back({timelines.end - seconds(0.2), timeline::DAC_SILENT_LEVEL});
  return timelines;
}

enum class Threads : uint8_t { one, pipeline };

// Hands over every change up to each step of `slice`, as the virtual PC
// does as its time runs, straight to the path or through a render pipeline.
std::vector<int16_t> play(const Timelines& timelines, uint32_t rate, timeline::VirtualTime slice,
                          Threads threads = Threads::one) {
  CaptureSink sink;
  audio::AudioPath path(rate, sink);
  std::optional<RenderPipeline> pipeline;
  if (threads == Threads::pipeline) pipeline.emplace(path);
  timeline::DeviceSink& target = pipeline ? static_cast<timeline::DeviceSink&>(*pipeline) : path;
  size_t speaker = 0;
  size_t dac = 0;
  for (timeline::VirtualTime known = 0; known < timelines.end;
       known = std::min(known + slice, timelines.end)) {
    const size_t speaker_from = speaker;
    const size_t dac_from = dac;
    while (speaker < timelines.speaker.size() && timelines.speaker[speaker].time < known) ++speaker;
    while (dac < timelines.dac.size() && timelines.dac[dac].time < known) ++dac;
    target.deliver(std::span(timelines.speaker).subspan(speaker_from, speaker - speaker_from),
                   std::span(timelines.dac).subspan(dac_from, dac - dac_from), known);
  }
  target.deliver(std::span(timelines.speaker).subspan(speaker),
                 std::span(timelines.dac).subspan(dac), timelines.end);
  if (pipeline) {
    pipeline->finish(timelines.end);
  } else {
    path.finish(timelines.end);
  }
  EXPECT_EQ(path.samples_written(), sink.samples.size());
  return sink.samples;
}

TEST(AudioPath, DeliveriesCutDifferentlyGiveTheSameSamples) {
  const Timelines timelines = both_devices();
  const std::vector<int16_t> reference = play(timelines, 48000, timelines.end);
  for (const timeline::VirtualTime slice : {clocks(40), clocks(997), seconds(0.01), seconds(0.1)}) {
    EXPECT_EQ(play(timelines, 48000, slice), reference) << slice;
  }
  EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 1000);
}

// The render thread gets the changes in fewer, larger deliveries, which
// must not change a bit: over many chunks, cut finely or coarsely.
TEST(RenderPipeline, GivesTheSamplesOfOneThread) {
  const Timelines timelines = both_devices_for(6.0);
  ASSERT_GT(timelines.speaker.size(), 100000u);  // several chunks
  for (const uint32_t rate : {44100u, 48000u}) {
    const std::vector<int16_t> reference = play(timelines, rate, seconds(0.04));
    for (const timeline::VirtualTime slice : {clocks(997), seconds(0.04), seconds(1.5)}) {
      EXPECT_EQ(play(timelines, rate, slice, Threads::pipeline), reference) << rate << " " << slice;
    }
  }
}

TEST(RenderPipeline, ReportsAFailedSinkAndStopsWithoutFinishing) {
  const Timelines timelines = both_devices_for(3.0);
  CaptureSink failing(3);
  audio::AudioPath path(48000, failing);
  {
    RenderPipeline pipeline(path);
    pipeline.deliver(timelines.speaker, timelines.dac, timelines.end);
    pipeline.finish(timelines.end);
    EXPECT_TRUE(pipeline.sink_failed());
  }
  EXPECT_EQ(failing.samples.size(), 3u * 480);

  // Left unfinished, as after an error: the destructor stops the thread.
  CaptureSink sink;
  audio::AudioPath unfinished(48000, sink);
  {
    RenderPipeline pipeline(unfinished);
    pipeline.deliver(timelines.speaker, {}, timelines.end / 2);
  }
  EXPECT_FALSE(unfinished.sink_failed());
}

TEST(WriteBehindSink, PassesEverySampleInOrderAndReportsAFailedTarget) {
  std::vector<int16_t> samples(300001);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 7919);
  CaptureSink target;
  {
    WriteBehindSink writer(target);
    ASSERT_TRUE(writer.write(std::span(samples).first(100)));
    EXPECT_EQ(target.samples.size(), 100u);  // straight through before start()
    writer.start();
    for (size_t from = 100, size = 1; from < samples.size(); from += size, size = size * 3 + 1) {
      ASSERT_TRUE(writer.write(
          std::span(samples).subspan(from).first(std::min(size, samples.size() - from))));
    }
    EXPECT_TRUE(writer.finish());
  }
  EXPECT_EQ(target.samples, samples);

  CaptureSink failing(2);
  WriteBehindSink writer(failing);
  writer.start();
  bool refused = false;
  for (int block = 0; block < 100 && !refused; ++block) refused = !writer.write(samples);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(writer.finish());
  EXPECT_EQ(writer.error(), "full");
  EXPECT_FALSE(writer.write(samples));
}

// The length is that of the time played, to the sample.
TEST(AudioPath, RendersTheSamplesBeforeTheEndAndTheLastStepsTail) {
  for (const uint32_t rate : {8000u, 44100u, 48000u}) {
    const audio::StepKernel kernel(rate);
    // The samples that a step's window reaches past its own.
    const uint64_t tail = kernel.taps() - kernel.lookback();
    for (const timeline::VirtualTime end :
         {clocks(0), timeline::VirtualTime{1}, seconds(1.0), seconds(12.345) + 7}) {
      CaptureSink sink;
      audio::AudioPath path(rate, sink);
      path.deliver({}, {}, end);
      path.finish(end);
      const uint64_t expected =
          uint64_t(std::ceil(double(end) * rate / timeline::UNITS_PER_SECOND)) + tail;
      EXPECT_EQ(sink.samples.size(), expected) << rate << " " << end;
      EXPECT_NEAR(double(sink.samples.size()) / rate, double(end) / timeline::UNITS_PER_SECOND,
                  0.01);
    }
  }
}

// A change just before the end is heard whole: the render ends on the
// settled level, not in the middle of the band-limited step.
TEST(AudioPath, EndsOnTheSettledLevelOfTheLastChange) {
  for (const uint32_t rate : {8000u, 44100u, 48000u}) {
    for (const timeline::VirtualTime before_end :
         {timeline::VirtualTime{1}, clocks(7), seconds(0.0004)}) {
      CaptureSink sink;
      audio::AudioPath path(rate, sink);
      const timeline::VirtualTime end = seconds(0.05);
      const timeline::LevelChange step[] = {{end - before_end, 1}};
      path.deliver(step, {}, end);
      path.finish(end);
      ASSERT_GE(sink.samples.size(), 3u);
      const int last = sink.samples.back();
      const int before = sink.samples[sink.samples.size() - 2];
      // The step is over a quarter of full scale, and rises by thousands a
      // sample in its middle; what is left at the end is the DC blocker's
      // slow decay (about 1 % a sample at 8 kHz) and the kernel's last ripple.
      EXPECT_GT(last, 8000) << rate << " " << before_end;
      EXPECT_LT(std::abs(last - before), last / 50) << rate << " " << before_end;
    }
  }
}

// The loudest signals of either device, full-range square waves and the
// pattern that best matches the kernel's lobes, stay below full scale.
TEST(AudioPath, LoudestSignalsDoNotClip) {
  constexpr uint32_t RATE = 44100;
  const double cutoff_hz = audio::design_kernel(RATE).cutoff_hz;
  struct Case {
    bool speaker = true;
    uint8_t high = 0;
  };
  for (const Case device : {Case{true, 1}, Case{false, 255}}) {
    std::vector<std::vector<timeline::LevelChange>> signals;
    for (const double hz : {30.0, 1000.0, 7000.0, 15000.0, cutoff_hz}) {
      const uint64_t half_period = uint64_t(TIMER_CLOCK_HZ / hz / 2.0);
      const uint8_t levels[] = {device.high, 0};
      signals.push_back(
          audio::testing::level_sequence(seconds(0.2), seconds(0.6), half_period, levels));
    }
    // Silence, then edges at the zero crossings of the kernel's sinc around
    // one instant, so that every lobe adds to it.
    std::vector<timeline::LevelChange> lobes;
    const double centre = 0.5;
    uint8_t level = device.high;
    for (int k = -25; k <= 25; ++k) {
      if (k == 0) continue;
      lobes.push_back({seconds(centre + k / (2.0 * cutoff_hz)), level});
      level = level == 0 ? device.high : 0;
    }
    signals.push_back(lobes);

    float loudest = 0.0f;
    for (const std::vector<timeline::LevelChange>& signal : signals) {
      CaptureSink sink;
      audio::AudioPath path(RATE, sink);
      if (device.speaker) {
        path.deliver(signal, {}, seconds(0.7));
      } else {
        path.deliver({}, signal, seconds(0.7));
      }
      path.finish(seconds(0.7));
      const float peak = path.take_peak();
      EXPECT_LT(peak, 1.0f);
      loudest = std::max(loudest, peak);
      for (const int16_t sample : sink.samples) ASSERT_LT(std::abs(int{sample}), 32767);
      EXPECT_EQ(path.take_peak(), 0.0f);
    }
    // Not so much headroom that the devices play faintly.
    EXPECT_GT(loudest, 0.45f);
  }
}

TEST(AudioPath, StopsWritingWhenTheSinkFails) {
  CaptureSink sink(3);
  audio::AudioPath path(48000, sink);
  const Timelines timelines = both_devices();
  path.deliver(timelines.speaker, timelines.dac, timelines.end);
  path.finish(timelines.end);
  EXPECT_TRUE(path.sink_failed());
  EXPECT_EQ(sink.writes_, 4u);
  EXPECT_EQ(path.samples_written(), sink.samples.size());
  EXPECT_EQ(sink.samples.size(), 3u * 480);
}

}  // namespace
}  // namespace korvus::output
