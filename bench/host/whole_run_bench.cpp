// Whole runs of the player on the virtual PC, timed end to end: long
// speaker and card runs without audio rendering.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/host/bench_soundfile.h"
#include "pc/virtual_pc.h"
#include "playback/playback.h"

namespace {

// A soundfile of the given play time of varied codes, made once.
std::string soundfile_of(int seconds, uint8_t file_type) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("korvus-bench-" + std::to_string(seconds) + "s-" + std::to_string(file_type) + ".kvs"))
          .string();
  if (!std::filesystem::exists(path))
    korvus::bench::write_bench_soundfile(path, seconds, file_type);
  return path;
}

class NullConsole {
 public:
  NullConsole() : file_(std::fopen("/dev/null", "w")) {}
  ~NullConsole() { std::fclose(file_); }
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// One whole run of korvus's playback, its sound dropped unrendered.
void run_without_audio(const std::vector<std::string>& arguments, std::FILE* console) {
  korvus::playback::RunSettings settings;
  settings.player_arguments = arguments;
  // The batches of a live run: how often the keys are polled.
  settings.batch_units = korvus::pc::BATCH_UNITS;
  const korvus::playback::PlaybackHost host{.console = console};
  benchmark::DoNotOptimize(korvus::playback::run_playback(settings, host).status);
}

void count_real_time(benchmark::State& state, int seconds) {
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(seconds) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_SpeakerRunWithoutAudio(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const std::string path = soundfile_of(seconds, 0);
  NullConsole console;
  for (auto _ : state) run_without_audio({path}, console.get());
  count_real_time(state, seconds);
}
BENCHMARK(BM_SpeakerRunWithoutAudio)->Arg(3600)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 4-bit file through the virtual Sound Blaster: a probe, then one
// DSP command, a status read and a value per tick at the code rate.
void BM_CardRunWithoutAudio(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const std::string path = soundfile_of(seconds, 0);
  NullConsole console;
  for (auto _ : state) run_without_audio({path, "S"}, console.get());
  count_real_time(state, seconds);
}
BENCHMARK(BM_CardRunWithoutAudio)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first pass that live playback makes before it plays with
// normalising on (the default): a render of at most the first
// LIVE_MEASURE_SECONDS of the sound into the loudness meter, at 48 kHz,
// here for a 10-minute file. It must stay under 300 ms.
void live_first_pass(benchmark::State& state, const std::vector<std::string>& extra) {
  constexpr uint32_t RATE_HZ = 48000;
  const std::string path = soundfile_of(600, 0);
  korvus::playback::RunSettings settings;
  settings.player_arguments = {path};
  settings.player_arguments.insert(settings.player_arguments.end(), extra.begin(), extra.end());
  for (auto _ : state) {
    const auto measured = korvus::playback::measure_sound(
        settings, RATE_HZ, uint64_t{korvus::playback::LIVE_MEASURE_SECONDS} * RATE_HZ);
    if (!measured) state.SkipWithError("the file could not be measured");
    benchmark::DoNotOptimize(measured);
  }
}
void BM_LiveFirstPassSpeaker(benchmark::State& state) { live_first_pass(state, {}); }
void BM_LiveFirstPassCard(benchmark::State& state) { live_first_pass(state, {"S"}); }
BENCHMARK(BM_LiveFirstPassSpeaker)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveFirstPassCard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
