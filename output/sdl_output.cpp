#include "output/sdl_output.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "output/alsa_quiet.h"
#include "output/live_device.h"
#include "output/sdl_audio.h"

namespace korvus::output {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr uint32_t MS_PER_SECOND = 1000;
constexpr uint32_t BYTES_PER_SAMPLE = sizeof(int16_t);
// The longest that the device's first callback waits for the run to have
// queued enough; it plays silence after that, and waits again.
constexpr milliseconds FIRST_BUFFER_WAIT{200};
// The longest an open may take: a server that never connects the stream
// (PipeWire without its session manager) would keep SDL waiting for ever.
constexpr milliseconds OPEN_TIMEOUT{3000};
// What a sound server adds to the device buffer's latency.
constexpr milliseconds SERVER_LATENCY_ALLOWANCE{50};

// The process's threads, by id.
std::set<pid_t> process_threads() {
  std::set<pid_t> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    threads.insert(pid_t(std::strtol(entry.path().filename().c_str(), nullptr, 10)));
  }
  return threads;
}

// SDL's PipeWire driver moves the stream's samples on threads that its open
// starts: one that calls back for each buffer, and PipeWire's data loop,
// which answers the server in every graph cycle, as short as 128 samples
// (2.7 ms) while a low-latency client is linked. PipeWire makes one of the
// open's threads real-time, but not the one that serves the cycles, and a
// busy machine makes a normal thread that late: the server then plays
// silence for the cycle, a dropout. Every thread of the open that still
// runs at normal priority is made real-time, at the lowest priority (above
// every normal thread, below the server's own) where the system allows it,
// else through RealtimeKit, else given a higher share at least. Their work
// is PipeWire's and the callback, which only copies from the ring: it
// never waits for the run once playing, nor allocates.
void make_device_threads_realtime(const SdlAudio& sdl, const std::set<pid_t>& before_open) {
  for (const pid_t thread : process_threads()) {
    if (before_open.count(thread) != 0 || sched_getscheduler(thread) != SCHED_OTHER) continue;
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (sched_setscheduler(thread, SCHED_FIFO | SCHED_RESET_ON_FORK, &lowest) == 0) continue;
    if (sdl.LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_HIGH, SCHED_FIFO) == 0) {
      continue;
    }
    sdl.LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_HIGH, SCHED_OTHER);
  }
}

void SDLCALL feed_device(void* userdata, Uint8* stream, int length) {
  auto& feed = *static_cast<LiveFeed*>(userdata);
  // A paused SDL device would be fed a buffer of silence, which the sound
  // would wait behind: the callback waits for the first samples instead.
  if (!feed.playing.load()) {
    std::unique_lock lock(feed.start_mutex);
    feed.started.wait_for(lock, FIRST_BUFFER_WAIT,
                          [&feed] { return feed.playing.load() || feed.silent.load(); });
  }
  const std::span<int16_t> out(reinterpret_cast<int16_t*>(stream),
                               size_t(length) / BYTES_PER_SAMPLE);
  const size_t taken = feed.take(out);
  // Short of samples (at the start, the end or on an underrun): silence.
  std::fill(out.begin() + ptrdiff_t(taken), out.end(), int16_t{0});
}

class SdlOutput final : public LiveOutput {
 public:
  SdlOutput(const SdlAudio& sdl, std::unique_ptr<AlsaErrorSilencer> alsa_quiet,
            SDL_AudioDeviceID device, uint32_t rate_hz, uint32_t buffer_samples,
            const LiveFeed& feed)
      : feed_(feed),
        sdl_(sdl),
        alsa_quiet_(std::move(alsa_quiet)),
        device_(device),
        rate_hz_(rate_hz),
        buffer_samples_(buffer_samples) {}
  // Shuts SDL's audio down once the device is closed; a device whose close
  // did not return is left, with SDL, to the process's end.
  ~SdlOutput() override {
    if (closed_) stop_sdl_audio(sdl_);
  }
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  uint32_t transfer_samples() const override { return buffer_samples_; }
  // The device runs from the open on; its first callback waits for the feed.
  void start() override {}
  bool lost() const override { return sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }
  // SDL cannot tell what has played: the last buffer is still playing,
  // behind the server's own.
  void begin_drain() override {
    played_out_at_ = Clock::now() + milliseconds(buffer_samples_ * MS_PER_SECOND / rate_hz_) +
                     SERVER_LATENCY_ALLOWANCE;
  }
  bool played_out() const override { return Clock::now() >= played_out_at_; }
  milliseconds until_played_out() const override {
    return std::max(milliseconds(0),
                    std::chrono::ceil<milliseconds>(played_out_at_ - Clock::now()));
  }
  // The callback plays silence from the stop on; SDL cannot drop what the
  // server holds.
  void drop_queued() override {}
  void set_paused(bool paused) override { sdl_.PauseAudioDevice(device_, paused ? 1 : 0); }
  // SDL cannot tell: the buffer last taken is heard at the device's pace
  // from the callback on (measured against a recording of PipeWire's sink).
  uint64_t unheard_samples() const override {
    const auto since =
        Clock::now().time_since_epoch() - std::chrono::nanoseconds(feed_.last_take_ns.load());
    const auto since_us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    const uint64_t played_since = std::min<uint64_t>(
        buffer_samples_, uint64_t(std::max<int64_t>(0, since_us)) * rate_hz_ / 1000000);
    return buffer_samples_ - played_since;
  }
  void close() override {
    sdl_.PauseAudioDevice(device_, 1);
    sdl_.CloseAudioDevice(device_);
    closed_ = true;
  }

 private:
  const LiveFeed& feed_;
  const SdlAudio& sdl_;
  // ALSA's own error lines stay off stderr while SDL runs.
  std::unique_ptr<AlsaErrorSilencer> alsa_quiet_;
  SDL_AudioDeviceID device_;
  uint32_t rate_hz_;
  uint32_t buffer_samples_;
  Clock::time_point played_out_at_{};
  std::atomic<bool> closed_ = false;
};

}  // namespace

OpenedOutput open_sdl_output(const LiveSinkOptions& options, const MakeFeed& make_feed) {
  OpenedOutput result;
  const SdlAudio* const sdl = start_sdl_audio(options.driver, result.error);
  if (sdl == nullptr) return result;
  auto alsa_quiet = std::make_unique<AlsaErrorSilencer>();

  const uint32_t rate_hz = options.rate_hz != 0
                               ? options.rate_hz
                               : device_rate_hz(*sdl, options.device).value_or(FALLBACK_RATE_HZ);
  const uint32_t buffer_samples = device_buffer_samples(rate_hz);
  std::unique_ptr<LiveFeed> feed = make_feed(rate_hz, buffer_samples, 1);
  if (feed == nullptr) {
    stop_sdl_audio(*sdl);
    result.error = std::string("cannot wait for the audio device: ") + std::strerror(errno);
    return result;
  }

  SDL_AudioSpec desired{};
  desired.freq = int(rate_hz);
  desired.format = AUDIO_S16SYS;
  desired.channels = 1;
  desired.samples = uint16_t(buffer_samples);
  desired.callback = feed_device;
  desired.userdata = feed.get();
  // No changes allowed: SDL converts to whatever the device takes.
  const std::set<pid_t> threads_before_open = process_threads();
  const OpenedDevice opened = open_device_within(*sdl, options.device, desired, OPEN_TIMEOUT);
  if (opened.timed_out) {
    // The open may still call back into the feed: it stays, as SDL does.
    static_cast<void>(feed.release());
    result.error = "no audio device could be opened (the audio device did not answer within " +
                   std::to_string(OPEN_TIMEOUT.count() / MS_PER_SECOND) +
                   " s); use --output=FILE.wav to render to a file instead";
    return result;
  }
  if (opened.id == 0) {
    result.error = cannot_open_device(*sdl, options.driver, options.device, opened.error);
    stop_sdl_audio(*sdl);
    return result;
  }
  const char* const driver = sdl->GetCurrentAudioDriver();
  if (driver != nullptr && same_name(driver, "pipewire")) {
    make_device_threads_realtime(*sdl, threads_before_open);
  }
  // Running at once: its first callback waits for the first samples.
  sdl->PauseAudioDevice(opened.id, 0);
  result.output =
      std::make_shared<SdlOutput>(*sdl, std::move(alsa_quiet), opened.id, rate_hz,
                                  std::max<uint32_t>(1, opened.obtained.samples), *feed);
  result.feed = std::move(feed);
  result.rate_hz = rate_hz;
  return result;
}

}  // namespace korvus::output
