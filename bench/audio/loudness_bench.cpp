// The loudness meter over a minute of sound at 48 kHz (a live first pass's
// most), its true peak measured in one pass (0) or on 1 to 4 threads of its
// own beside the caller's. Wall time: the threads' work is not the caller's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "output/loudness.h"

namespace {

void BM_LoudnessOfAMinute(benchmark::State& state) {
  constexpr uint32_t RATE_HZ = 48000;
  std::vector<int16_t> sound(60 * RATE_HZ);
  for (size_t i = 0; i < sound.size(); ++i) {
    sound[i] =
        int16_t(std::lround(9000.0 * std::sin(double(i) * 0.05) * std::sin(double(i) * 1e-4)));
  }
  for (auto _ : state) {
    korvus::output::LoudnessMeter meter(RATE_HZ, std::nullopt, uint32_t(state.range(0)));
    // In the blocks of a first pass's render: about 10 ms.
    for (size_t at = 0; at < sound.size(); at += 480) {
      meter.write(std::span(sound).subspan(at, 480));
    }
    benchmark::DoNotOptimize(meter.loudness().true_peak_dbtp);
  }
}
BENCHMARK(BM_LoudnessOfAMinute)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
