// How fast korvus-encode's work goes, resampling included: a recording at
// 44100 Hz to a soundfile, a block at a time as korvus-encode works, for
// every type on both devices. The counter times_real_time is seconds of
// sound encoded per second. Goals (one core): the types 0 and 1 at least
// 500x real time, the delta types at least 100x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "encode/conditioning.h"
#include "encode/encoder.h"
#include "format/soundfile.h"

namespace {

using namespace korvus::encode;

constexpr double SOURCE_RATE_HZ = 44100;
constexpr double SOURCE_SECONDS = 10;

// Music-like material: a few tones under a slow tremolo, and a little noise.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(static_cast<size_t>(SOURCE_RATE_HZ * SOURCE_SECONDS));
    uint32_t noise = 1;
    for (size_t n = 0; n < out.size(); ++n) {
      const double t = double(n) / SOURCE_RATE_HZ;
      noise = noise * 1664525u + 1013904223u;
      out[n] = float(0.4 * std::sin(2 * std::numbers::pi * 220 * t) * (1 + std::sin(t)) / 2 +
                     0.3 * std::sin(2 * std::numbers::pi * 1250 * t) +
                     0.05 * (double(noise >> 8) / double(1u << 24) - 0.5));
    }
    return out;
  }();
  return samples;
}

void BM_Encode(benchmark::State& state) {
  EncodeSettings settings;
  settings.file_type = static_cast<uint8_t>(state.range(0));
  settings.playback.target = state.range(1) != 0 ? Target::blaster : Target::speaker;
  settings.scramble_start = korvus::builtin_scramble_start(settings.file_type);
  constexpr size_t BLOCK = 16384;  // korvus-encode's reading block
  const std::span<const float> source = recording();
  const double scale = level_scale({}, peak_of(source));
  for (auto _ : state) {
    size_t bytes = 0;
    SoundfileEncoder encoder(settings, [&](std::span<const uint8_t> out) { bytes += out.size(); });
    Resampler resampler(SOURCE_RATE_HZ, signal_rate_hz(settings));
    std::vector<float> signal;
    auto encode = [&] {
      for (float& sample : signal) sample = static_cast<float>(sample * scale);
      encoder.push(signal);
      signal.clear();
    };
    for (size_t first = 0; first < source.size(); first += BLOCK) {
      resampler.push(source.subspan(first, std::min(BLOCK, source.size() - first)), signal);
      encode();
    }
    resampler.finish(signal);
    encode();
    encoder.finish();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["times_real_time"] =
      benchmark::Counter(SOURCE_SECONDS * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Encode)
    ->ArgNames({"type", "card"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
