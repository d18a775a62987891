#include "audio/live_sink.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/sdl_audio.h"

namespace korvus::audio {

namespace {

// The queue that a write lets build up: enough to ride out a busy host,
// short enough that ESC is heard to stop at once.
constexpr uint32_t TARGET_QUEUE_MS = 100;
// Once the queue is past the target, the writer sleeps until it is down to
// this much: one wake-up tops up several blocks, and half the queue is
// still left to ride out a late wake-up.
constexpr uint32_t REFILL_QUEUE_MS = 50;
// SDL's own buffer: about 20 ms, a power of two as some backends want.
constexpr uint32_t DEVICE_BUFFER_SHARE = 50;
// Sleeps while waiting on the queue: long enough to cost nothing, short
// enough to keep it topped up.
constexpr uint32_t MIN_SLEEP_MS = 1;
constexpr uint32_t MAX_SLEEP_MS = 50;
constexpr uint32_t BYTES_PER_SAMPLE = sizeof(int16_t);
constexpr uint32_t MS_PER_SECOND = 1000;

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::vector<std::string> driver_names(const SdlAudio& sdl) {
  std::vector<std::string> names;
  for (int i = 0; i < sdl.GetNumAudioDrivers(); ++i) names.emplace_back(sdl.GetAudioDriver(i));
  return names;
}

std::vector<std::string> device_names(const SdlAudio& sdl) {
  std::vector<std::string> names;
  for (int i = 0; i < sdl.GetNumAudioDevices(0); ++i) {
    if (const char* name = sdl.GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  return names;
}

bool contains_ignoring_case(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&name](const std::string& candidate) {
    return strcasecmp(candidate.c_str(), name.c_str()) == 0;
  });
}

std::string cannot_open(const std::string& reason) {
  return "no audio device could be opened (" + reason +
         "); use --output=FILE.wav to render to a file instead";
}

void shut_down_sdl(const SdlAudio& sdl) {
  sdl.QuitSubSystem(SDL_INIT_AUDIO);
  if (sdl.WasInit(SDL_INIT_EVERYTHING) == 0) sdl.Quit();
}

uint32_t device_buffer_samples(uint32_t rate_hz) {
  uint32_t samples = 1;
  while (samples < rate_hz / DEVICE_BUFFER_SHARE) samples *= 2;
  return samples;
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

LiveSink::Opened LiveSink::open(const LiveSinkOptions& options) {
  std::string load_error;
  const SdlAudio* const loaded = load_sdl_audio(load_error);
  if (loaded == nullptr) return {nullptr, cannot_open(load_error)};
  const SdlAudio& sdl = *loaded;
  if (!options.driver.empty() && !contains_ignoring_case(driver_names(sdl), options.driver)) {
    return {nullptr, "audio driver '" + options.driver +
                         "' is not available (available: " + joined(driver_names(sdl)) + ")"};
  }
  auto alsa_quiet = std::make_unique<AlsaErrorSilencer>();
  // The host handles SIGINT and SIGTERM itself.
  sdl.SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!options.driver.empty()) {
    sdl.SetHintWithPriority(SDL_HINT_AUDIODRIVER, options.driver.c_str(), SDL_HINT_OVERRIDE);
  }
  if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) {
    const std::string reason = sdl.GetError();
    shut_down_sdl(sdl);
    return {nullptr, cannot_open(reason)};
  }

  SDL_AudioSpec desired{};
  desired.freq = int(options.rate_hz);
  desired.format = AUDIO_S16SYS;
  desired.channels = 1;
  desired.samples = uint16_t(device_buffer_samples(options.rate_hz));
  SDL_AudioSpec obtained{};
  const char* device_name = options.device.empty() ? nullptr : options.device.c_str();
  // No changes allowed: SDL converts to whatever the device takes.
  const SDL_AudioDeviceID device = sdl.OpenAudioDevice(device_name, 0, &desired, &obtained, 0);
  if (device == 0) {
    const std::string reason = sdl.GetError();
    const std::vector<std::string> devices = device_names(sdl);
    const std::string message =
        device_name != nullptr && !contains_ignoring_case(devices, options.device)
            ? "audio device '" + options.device + "' not found (available: " + joined(devices) + ")"
            : cannot_open(reason);
    shut_down_sdl(sdl);
    return {nullptr, message};
  }
  return {std::unique_ptr<LiveSink>(
              new LiveSink(sdl, std::move(alsa_quiet), device, options.rate_hz, obtained.samples)),
          {}};
}

LiveSink::LiveSink(const SdlAudio& sdl, std::unique_ptr<AlsaErrorSilencer> alsa_quiet,
                   uint32_t device, uint32_t rate_hz, uint32_t device_buffer_samples)
    : sdl_(sdl),
      alsa_quiet_(std::move(alsa_quiet)),
      device_(device),
      rate_hz_(rate_hz),
      device_buffer_samples_(device_buffer_samples) {}

LiveSink::~LiveSink() {
  finish(false);
  shut_down_sdl(sdl_);
}

bool LiveSink::write(std::span<const int16_t> samples) {
  if (finished_ || !error_.empty()) return false;
  const uint32_t bytes = uint32_t(samples.size() * BYTES_PER_SAMPLE);
  if (sdl_.QueueAudio(device_, samples.data(), bytes) != 0) {
    error_ = std::string("audio output failed: ") + sdl_.GetError();
    return false;
  }
  samples_queued_ += samples.size();
  const uint32_t target_bytes = rate_hz_ * TARGET_QUEUE_MS / MS_PER_SECOND * BYTES_PER_SAMPLE;
  if (!started_ && sdl_.GetQueuedAudioSize(device_) >= target_bytes) start();
  if (started_ && sdl_.GetQueuedAudioSize(device_) > target_bytes) {
    wait_until_queued_at_most(rate_hz_ * REFILL_QUEUE_MS / MS_PER_SECOND * BYTES_PER_SAMPLE);
  }
  return error_.empty();
}

void LiveSink::finish(bool drain) {
  if (finished_) return;
  if (drain && error_.empty()) {
    start();
    wait_until_queued_at_most(0);
    // The last buffer that SDL took from the queue is still playing.
    sleep_ms(2 * device_buffer_samples_ * MS_PER_SECOND / rate_hz_);
  }
  samples_played_at_finish_ = played_samples();
  finished_ = true;
  sdl_.ClearQueuedAudio(device_);
  sdl_.PauseAudioDevice(device_, 1);
  sdl_.CloseAudioDevice(device_);
}

double LiveSink::played_seconds() const {
  return double(finished_ ? samples_played_at_finish_ : played_samples()) / rate_hz_;
}

uint64_t LiveSink::played_samples() const {
  if (!started_) return 0;
  const uint64_t waiting = sdl_.GetQueuedAudioSize(device_) / BYTES_PER_SAMPLE;
  return samples_queued_ - std::min(waiting, samples_queued_);
}

void LiveSink::start() {
  if (started_) return;
  started_ = true;
  sdl_.PauseAudioDevice(device_, 0);
}

bool LiveSink::device_lost() {
  if (sdl_.GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return false;
  if (error_.empty()) error_ = "the audio device was lost";
  return true;
}

void LiveSink::wait_until_queued_at_most(uint32_t bytes) {
  const uint32_t bytes_per_ms = std::max<uint32_t>(1, rate_hz_ * BYTES_PER_SAMPLE / MS_PER_SECOND);
  for (uint32_t queued = sdl_.GetQueuedAudioSize(device_); queued > bytes && !device_lost();
       queued = sdl_.GetQueuedAudioSize(device_)) {
    sleep_ms(std::clamp((queued - bytes) / bytes_per_ms, MIN_SLEEP_MS, MAX_SLEEP_MS));
  }
}

}  // namespace korvus::audio
