// The cost of finding a file's scramble starting value, the most that a run
// of korvus or korvus-info spends on it: the whole prefix read, the scored
// part full. The work depends on the payload's length, not its contents.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "format/scramble_finder.h"
#include "format/soundfile.h"

namespace {

std::vector<uint8_t> random_payload(size_t bytes) {
  std::mt19937 random(7);
  std::vector<uint8_t> payload(bytes);
  for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
  return payload;
}

// A whole prefix of sound: the first SCRAMBLE_SCORED_BYTES are scored.
void BM_FindScrambleStart(benchmark::State& state) {
  const auto file_type = static_cast<uint8_t>(state.range(0));
  const std::vector<uint8_t> payload = random_payload(korvus::SCRAMBLE_PREFIX_BYTES);
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvus::find_scramble_start(file_type, payload));
  }
}
BENCHMARK(BM_FindScrambleStart)
    ->Arg(korvus::SF_CONVERTED_SB)
    ->Arg(korvus::SF_NATIVE_DELTA)
    ->Unit(benchmark::kMillisecond);

// The longest leading silence that is passed over, then a full scored part.
void BM_FindScrambleStartAfterSilence(benchmark::State& state) {
  std::vector<uint8_t> payload(korvus::SCRAMBLE_PREFIX_BYTES - korvus::SCRAMBLE_SCORED_BYTES, 0x00);
  const std::vector<uint8_t> sound = random_payload(korvus::SCRAMBLE_SCORED_BYTES);
  payload.insert(payload.end(), sound.begin(), sound.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvus::find_scramble_start(korvus::SF_NATIVE_DELTA, payload));
  }
}
BENCHMARK(BM_FindScrambleStartAfterSilence)->Unit(benchmark::kMillisecond);

}  // namespace
