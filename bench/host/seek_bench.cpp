// The cost of exact seeking, from the key to the first sample at the
// target, at the live batches and 48 kHz: 60 s forward on a speaker file
// (the virtual PC runs ahead and its render is dropped), and back to a
// point near the end of a 10-minute file (the run goes on from its last
// checkpoint before the point). Goals: under 50 ms and 300 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

#include "bench/host/bench_soundfile.h"
#include "pc/virtual_pc.h"
#include "playback/playback.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace playback = korvus::playback;

constexpr uint32_t RATE_HZ = 48000;

std::string soundfile_of(int seconds, uint8_t file_type) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("korvus-seek-bench-" + std::to_string(seconds) + "s-" + std::to_string(file_type) + ".kvs"))
          .string();
  if (!std::filesystem::exists(path)) {
    korvus::bench::write_bench_soundfile(path, seconds, file_type);
  }
  return path;
}

// Seeks once, at `from` seconds of play, to `to`, and times it until the
// first sample from the target is taken; then stops the run.
class SeekOnce final : public playback::PlaybackEvents {
 public:
  SeekOnce(double from, double to) : from_(from), to_(to) {}
  void playback_starting(playback::Playback&, uint32_t, double start_seconds) override {
    start_seconds_ = start_seconds;
  }
  void between_batches(playback::Playback& run) override {
    if (start_seconds_ == 0 || done_) return;
    if (seeking_) {
      if (taken_since_seek_ > 0) {
        took = Clock::now() - sought_at_;
        done_ = true;
        run.next_file();  // the rest is not timed
      }
      return;
    }
    const double now = double(run.now()) / double(korvus::timeline::UNITS_PER_SECOND);
    if (now < start_seconds_ + from_) return;
    seeking_ = true;
    sought_at_ = Clock::now();
    run.seek_to(to_);
  }
  void took_samples(size_t count) {
    if (seeking_) taken_since_seek_ += count;
  }

  Clock::duration took{};

 private:
  double from_;
  double to_;
  double start_seconds_ = 0;
  bool seeking_ = false;
  bool done_ = false;
  size_t taken_since_seek_ = 0;
  Clock::time_point sought_at_;
};

void seek(benchmark::State& state, int file_seconds, double from, double to) {
  const std::string path = soundfile_of(file_seconds, 0);
  std::FILE* console = std::fopen("/dev/null", "w");
  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SeekOnce events(from, to);
    playback::RunSettings settings;
    settings.player_arguments = {path, "V7"};
    settings.batch_units = korvus::pc::BATCH_UNITS;
    settings.audio = playback::BlockTarget{.rate_hz = RATE_HZ,
                                           .take = [&events](std::span<const int16_t> samples) {
                                             events.took_samples(samples.size());
                                             return true;
                                           }};
    const playback::PlaybackHost host{.console = console, .events = &events};
    benchmark::DoNotOptimize(playback::run_playback(settings, host).status);
    const double ms = std::chrono::duration<double, std::milli>(events.took).count();
    total_ms += ms;
    state.SetIterationTime(ms / 1000);
    state.ResumeTiming();
  }
  state.counters["seek_ms"] = total_ms / double(state.iterations());
  std::fclose(console);
}

void BM_SeekForward60sOnASpeakerFile(benchmark::State& state) { seek(state, 70, 1.0, 61.0); }
void BM_SeekBackNearTheEndOf10Minutes(benchmark::State& state) { seek(state, 600, 598.0, 597.0); }

BENCHMARK(BM_SeekForward60sOnASpeakerFile)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekBackNearTheEndOf10Minutes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
