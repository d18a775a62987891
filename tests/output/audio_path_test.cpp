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
// Where the output starts and how it is shaped.
struct PathSetup {
  std::optional<timeline::VirtualTime> start;
  audio::OutputShape shape = {};
};

std::vector<int16_t> play(const Timelines& timelines, uint32_t rate, timeline::VirtualTime slice,
                          Threads threads = Threads::one, const PathSetup& setup = {}) {
  CaptureSink sink;
  audio::AudioPath path(rate, sink, 0, timeline::DAC_SILENT_LEVEL, setup.shape);
  if (setup.start) path.start_at(*setup.start);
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
  // Unshaped; with clean ends from a later start; with a gain that the
  // ceiling lowers part of the way.
  const PathSetup setups[] = {{std::nullopt, audio::RAW_OUTPUT},
                              {seconds(0.03), {}},
                              {seconds(0.03), {.clean_ends = true, .gain = 3.0, .ceiling = 0.6}}};
  for (const PathSetup& setup : setups) {
    const std::vector<int16_t> reference =
        play(timelines, 48000, timelines.end, Threads::one, setup);
    for (const timeline::VirtualTime slice :
         {clocks(40), clocks(997), seconds(0.01), seconds(0.1)}) {
      EXPECT_EQ(play(timelines, 48000, slice, Threads::one, setup), reference) << slice;
    }
    EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 1000);
  }
}

// A card that plays off-centre values from 0.1 s and is switched off at
// 0.4 s, heard from its start: unshaped, both ends are steps of the
// off-centre level; with clean ends the sound starts centred and fades in,
// and fades out before the switch-off, which is not heard.
TEST(AudioPath, CleanEndsStartWithTheSoundAndEndBeforeTheSwitchOff) {
  constexpr uint32_t RATE = 48000;
  Timelines card;
  card.end = seconds(0.45);
  const uint8_t values[] = {40, 90};
  card.dac = audio::testing::level_sequence(seconds(0.1), seconds(0.4), 500, values);
  card.dac.push_back({seconds(0.4), timeline::DAC_SILENT_LEVEL});
  const auto loudest_of = [](const int16_t* from, size_t count) {
    int loudest = 0;
    for (size_t i = 0; i < count; ++i) loudest = std::max(loudest, std::abs(int{from[i]}));
    return loudest;
  };
  const std::vector<int16_t> raw =
      play(card, RATE, seconds(0.01), Threads::one, {seconds(0.1), audio::RAW_OUTPUT});
  const std::vector<int16_t> clean =
      play(card, RATE, seconds(0.01), Threads::one, {seconds(0.1), {}});
  const size_t edge = RATE / 50;  // 20 ms
  const size_t fade = size_t(RATE * audio::FADE_SECONDS);
  // The program's swing: a square wave of 25 levels either side.
  const int swing = loudest_of(clean.data() + clean.size() / 2, edge);
  ASSERT_GT(swing, 1000);
  // Unshaped, the step to the off-centre level lies in the first 20 ms of
  // the sound (at 0.1 s) and the switch-off's in the last.
  EXPECT_GT(loudest_of(raw.data() + RATE / 10, edge), 2 * swing);
  EXPECT_GT(loudest_of(raw.data() + raw.size() - 3 * edge, 3 * edge), 2 * swing);
  // Clean: the sound from 0.1 s to just before 0.4 s, its first and last
  // samples silent, no step anywhere.
  EXPECT_NEAR(double(clean.size()) / RATE, 0.3, 0.002);
  EXPECT_LT(loudest_of(clean.data(), edge), swing * 11 / 10);
  EXPECT_LT(loudest_of(clean.data() + clean.size() - edge, edge), swing * 11 / 10);
  EXPECT_LT(std::abs(int{clean.front()}), swing / fade * 2);
  EXPECT_LT(std::abs(int{clean.back()}), swing / fade * 2);
}

// A gain that would take a later block past the ceiling is lowered from
// that block on, and only then.
TEST(AudioPath, TheCeilingLowersTheGainForTheRest) {
  constexpr uint32_t RATE = 48000;
  Timelines card;
  card.end = seconds(0.5);
  const uint8_t quiet[] = {120, 136};
  const uint8_t loud[] = {60, 196};
  card.dac = audio::testing::level_sequence(seconds(0.0), seconds(0.25), 500, quiet);
  const std::vector<timeline::LevelChange> later =
      audio::testing::level_sequence(seconds(0.25), seconds(0.5), 500, loud);
  card.dac.insert(card.dac.end(), later.begin(), later.end());
  const std::vector<int16_t> plain =
      play(card, RATE, seconds(0.01), Threads::one, {std::nullopt, audio::RAW_OUTPUT});
  const std::vector<int16_t> raised =
      play(card, RATE, seconds(0.01), Threads::one,
           {std::nullopt, {.clean_ends = false, .gain = 4.0, .ceiling = 0.5}});
  ASSERT_EQ(raised.size(), plain.size());
  for (size_t i = RATE / 10; i < RATE / 5; ++i) EXPECT_NEAR(raised[i], 4 * plain[i], 2) << i;
  int loudest = 0;
  for (const int16_t sample : raised) loudest = std::max(loudest, std::abs(int{sample}));
  EXPECT_LE(loudest, 32767 / 2 + 1);
  EXPECT_GT(loudest, 32767 / 2 - 200);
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

// Unshaped, the length is that of the time played, to the sample.
TEST(AudioPath, RendersTheSamplesBeforeTheEndAndTheLastStepsTail) {
  for (const uint32_t rate : {8000u, 44100u, 48000u}) {
    const audio::StepKernel kernel(rate);
    // The samples that a step's window reaches past its own.
    const uint64_t tail = kernel.taps() - kernel.lookback();
    for (const timeline::VirtualTime end :
         {clocks(0), timeline::VirtualTime{1}, seconds(1.0), seconds(12.345) + 7}) {
      CaptureSink sink;
      audio::AudioPath path(rate, sink, 0, timeline::DAC_SILENT_LEVEL, audio::RAW_OUTPUT);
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

// Unshaped, a change just before the end is heard whole: the render ends on
// the settled level, not in the middle of the band-limited step.
TEST(AudioPath, EndsOnTheSettledLevelOfTheLastChange) {
  for (const uint32_t rate : {8000u, 44100u, 48000u}) {
    for (const timeline::VirtualTime before_end :
         {timeline::VirtualTime{1}, clocks(7), seconds(0.0004)}) {
      CaptureSink sink;
      audio::AudioPath path(rate, sink, 0, timeline::DAC_SILENT_LEVEL, audio::RAW_OUTPUT);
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
