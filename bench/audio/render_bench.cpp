// The renderer's speed on the longest signals it meets: ten minutes of
// speaker pulses (two edges every 40 clocks) and of Sound Blaster samples,
// rendered to WAV and to nowhere. The goals are 1000 times real time for the
// speaker and 2000 times for the card, the virtual PC included, so the
// renderer must stay far below 0.6 s and 0.3 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_path.h"
#include "audio/step_kernel.h"
#include "output/file_sink.h"
#include "timeline/device_sink.h"

namespace {

using korvus::audio::AudioPath;
using korvus::timeline::LevelChange;
using korvus::timeline::UNITS_PER_CLOCK;
using korvus::timeline::UNITS_PER_SECOND;
using korvus::timeline::VirtualTime;

constexpr VirtualTime TEN_MINUTES = 600 * UNITS_PER_SECOND;
constexpr uint32_t RATE_HZ = 48000;
constexpr uint32_t DIVISOR = 80;                       // the common rate, 14914 codes a second
constexpr uint32_t SPEAKER_TICK_CLOCKS = DIVISOR / 2;  // the speaker runs at twice the rate
constexpr uint32_t TICKS_PER_DELIVERY = 256;

class NullSink final : public korvus::audio::SampleSink {
 public:
  bool write(std::span<const int16_t>) override { return true; }
  std::string error() const override { return {}; }
};

// Widths and DAC values that change on every tick, as music does.
class Lcg {
 public:
  uint32_t next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 16) % bound;
  }

 private:
  uint32_t state_ = 12345;
};

// Takes the changes and does nothing: what generating them costs.
class NoPath {
 public:
  void deliver(std::span<const LevelChange> speaker, std::span<const LevelChange> dac,
               VirtualTime known_until) {
    benchmark::DoNotOptimize(speaker.data());
    benchmark::DoNotOptimize(dac.data());
    benchmark::DoNotOptimize(known_until);
  }
  void finish(VirtualTime end) { benchmark::DoNotOptimize(end); }
};

template <typename Path>
void play_speaker(Path& path, VirtualTime length) {
  Lcg widths;
  std::vector<LevelChange> changes;
  const VirtualTime tick = SPEAKER_TICK_CLOCKS * UNITS_PER_CLOCK;
  VirtualTime time = 0;
  while (time < length) {
    changes.clear();
    for (uint32_t i = 0; i < TICKS_PER_DELIVERY; ++i, time += tick) {
      const VirtualTime width = (1 + widths.next(SPEAKER_TICK_CLOCKS - 1)) * UNITS_PER_CLOCK;
      changes.push_back({time, 0});
      changes.push_back({time + width, 1});
    }
    path.deliver(changes, {}, time);
  }
  path.finish(time);
}

template <typename Path>
void play_card(Path& path, VirtualTime length) {
  Lcg values;
  std::vector<LevelChange> changes;
  const VirtualTime tick = DIVISOR * UNITS_PER_CLOCK;
  VirtualTime time = 0;
  while (time < length) {
    changes.clear();
    for (uint32_t i = 0; i < TICKS_PER_DELIVERY; ++i, time += tick) {
      changes.push_back({time, uint8_t(values.next(125))});
    }
    path.deliver({}, changes, time);
  }
  path.finish(time);
}

template <void (*Play)(NoPath&, VirtualTime)>
void BM_TenMinutesGenerated(benchmark::State& state) {
  for (auto _ : state) {
    NoPath path;
    Play(path, TEN_MINUTES);
  }
}

template <void (*Play)(AudioPath&, VirtualTime)>
void BM_TenMinutesToNowhere(benchmark::State& state) {
  for (auto _ : state) {
    NullSink sink;
    AudioPath path(RATE_HZ, sink);
    Play(path, TEN_MINUTES);
    benchmark::DoNotOptimize(path.samples_written());
  }
}

template <void (*Play)(AudioPath&, VirtualTime)>
void BM_TenMinutesToWav(benchmark::State& state) {
  const std::string file = "/tmp/korvus-bench-" + std::to_string(getpid()) + ".wav";
  for (auto _ : state) {
    auto opened = korvus::output::FileSink::open(file, RATE_HZ);
    if (!opened.sink) {
      state.SkipWithError(opened.error.c_str());
      return;
    }
    AudioPath path(RATE_HZ, *opened.sink);
    Play(path, TEN_MINUTES);
    opened.sink->commit();
  }
  std::remove(file.c_str());
}

// The start of every run: the kernel table for the rate.
void BM_KernelTable(benchmark::State& state) {
  for (auto _ : state) {
    korvus::audio::StepKernel kernel(uint32_t(state.range(0)));
    benchmark::DoNotOptimize(kernel.row(0));
  }
}

BENCHMARK(BM_KernelTable)
    ->Name("kernel_table")
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesGenerated<play_speaker<NoPath>>)
    ->Name("speaker_10min_changes_only")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesGenerated<play_card<NoPath>>)
    ->Name("card_10min_changes_only")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesToNowhere<play_speaker<AudioPath>>)
    ->Name("speaker_10min_null")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesToWav<play_speaker<AudioPath>>)
    ->Name("speaker_10min_wav")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesToNowhere<play_card<AudioPath>>)
    ->Name("card_10min_null")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesToWav<play_card<AudioPath>>)
    ->Name("card_10min_wav")
    ->Unit(benchmark::kMillisecond);

}  // namespace
