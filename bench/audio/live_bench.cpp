// Live playback's cost: two seconds of speaker sound rendered and paced
// through the live sink on SDL's dummy driver, which takes samples at the
// real rate. The goals are under 1 % of a core and under 20 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "audio/audio_path.h"
#include "output/live_sink.h"
#include "timeline/device_sink.h"

namespace {

using korvus::timeline::LevelChange;
using korvus::timeline::UNITS_PER_CLOCK;
using korvus::timeline::UNITS_PER_SECOND;
using korvus::timeline::VirtualTime;

constexpr uint32_t RATE_HZ = 48000;
constexpr VirtualTime LENGTH = 2 * UNITS_PER_SECOND;
constexpr VirtualTime TICK = 40 * UNITS_PER_CLOCK;  // the speaker at divisor 80
constexpr VirtualTime DELIVERY = UNITS_PER_SECOND / 100;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return double(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_LivePlayback(benchmark::State& state) {
  for (auto _ : state) {
    auto opened = korvus::output::LiveSink::open({"dummy", "", RATE_HZ, {}});
    if (!opened.sink) {
      state.SkipWithError(opened.error.c_str());
      return;
    }
    korvus::audio::AudioPath path(RATE_HZ, *opened.sink);
    // Steady playback: from here on.
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::vector<LevelChange> changes;
    uint32_t width = 1;
    VirtualTime time = 0;
    for (VirtualTime known = DELIVERY; known <= LENGTH; known += DELIVERY) {
      changes.clear();
      for (; time < known; time += TICK) {
        width = width % 39 + 1;
        changes.push_back({time, 0});
        changes.push_back({time + width * UNITS_PER_CLOCK, 1});
      }
      path.deliver(changes, {}, known);
    }
    path.finish(LENGTH);
    opened.sink->finish(true);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_LivePlayback)
    ->Name("live_2s_dummy")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
