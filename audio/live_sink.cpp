#include "audio/live_sink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "audio/live_device.h"
#include "audio/sample_ring.h"
#include "audio/sdl_audio.h"

namespace korvus::audio {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// SDL's own buffer, which each callback fills: about 170 ms, a power of two
// as some backends want. SDL's thread wakes several times per buffer (a
// sound server sends a message for each quarter taken), so large buffers
// keep the process under 20 wake-ups a second. A stop does not wait for
// them: the process's end drops what the server holds.
constexpr uint32_t DEVICE_BUFFER_SHARE = 6;
// The ring is refilled when it holds this many device buffers or fewer,
// up to one more: a wake-up of the run per callback, and a whole buffer
// in hand to ride out a late one.
constexpr uint32_t REFILL_AT_BUFFERS = 2;
// Playback starts once this much is queued, so the first callback finds a
// full buffer and the next is in hand.
constexpr uint32_t START_AT_BUFFERS = 2;
// After a key or a signal the run goes this far ahead without waiting, so
// that the player acts on it at once, whatever the device does: the virtual
// keyboard releases a key 50 ms after the press, and the player takes ESC
// at the release.
constexpr uint32_t WAKE_HEADROOM_MS = 250;
constexpr uint32_t MS_PER_SECOND = 1000;
// A sink that was idle may take its first buffer and then finish a long
// block of its own before it asks for more (a server's null sink idles in
// blocks of 2 s): until the device has called for this many buffers, it has
// longer to show progress.
constexpr uint32_t STEADY_AFTER_BUFFERS = 2;
constexpr milliseconds STARTUP_STALL_TIMEOUT{3000};
// The longest that the device's first callback waits for the run to have
// queued enough; it plays silence after that, and waits again.
constexpr milliseconds FIRST_BUFFER_WAIT{200};
// The longest an open may take: a server that never connects the stream
// (PipeWire without its session manager) would keep SDL waiting for ever.
constexpr milliseconds OPEN_TIMEOUT{3000};
// What a sound server adds to the device buffer's latency.
constexpr milliseconds SERVER_LATENCY_ALLOWANCE{50};
// Closing the device waits for its thread, which plays out two buffers of
// silence first and may be stuck inside the backend (a stopped server):
// the run waits that long and this much more for the close.
constexpr milliseconds CLOSE_ALLOWANCE{300};
constexpr uint32_t BYTES_PER_SAMPLE = sizeof(int16_t);

uint32_t device_buffer_samples(uint32_t rate_hz) {
  uint32_t samples = 1;
  while (samples < rate_hz / DEVICE_BUFFER_SHARE) samples *= 2;
  return samples;
}

}  // namespace

struct LiveFeed {
  LiveFeed(size_t capacity, int wake_fd) : ring(capacity), device_took(wake_fd) {}
  ~LiveFeed() { close(device_took); }
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  SampleRing ring;
  // An eventfd, signalled when the ring is down to signal_at or below.
  int device_took = -1;
  std::atomic<size_t> signal_at = 0;
  // Set on a stop: the callback plays silence from then on.
  std::atomic<bool> silent = false;
  // Set once enough is queued to start. Until then the callback waits, so
  // that the first buffer the device gets is sound: a paused SDL device
  // would be fed a buffer of silence, which the sound would wait behind.
  std::atomic<bool> playing = false;
  std::mutex start_mutex;
  std::condition_variable started;
  // The callbacks so far, and when the last one came (steady clock ticks).
  std::atomic<uint64_t> callbacks = 0;
  std::atomic<Clock::rep> last_callback = 0;
};

namespace {

void SDLCALL feed_device(void* userdata, Uint8* stream, int length) {
  auto& feed = *static_cast<LiveFeed*>(userdata);
  if (!feed.playing.load()) {
    std::unique_lock lock(feed.start_mutex);
    feed.started.wait_for(lock, FIRST_BUFFER_WAIT,
                          [&feed] { return feed.playing.load() || feed.silent.load(); });
  }
  feed.last_callback.store(Clock::now().time_since_epoch().count());
  feed.callbacks.fetch_add(1);
  const std::span<int16_t> out(reinterpret_cast<int16_t*>(stream),
                               size_t(length) / BYTES_PER_SAMPLE);
  const size_t taken = feed.silent.load() ? 0 : feed.ring.read(out);
  // Short of samples (at the start, the end or on an underrun): silence.
  std::fill(out.begin() + ptrdiff_t(taken), out.end(), int16_t{0});
  if (feed.ring.size() <= feed.signal_at.load()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(feed.device_took, &one, sizeof one);
  }
}

}  // namespace

LiveSink::Opened LiveSink::open(const LiveSinkOptions& options) {
  std::string error;
  const SdlAudio* const sdl = start_sdl_audio(options.driver, error);
  if (sdl == nullptr) return {nullptr, error};
  auto alsa_quiet = std::make_unique<AlsaErrorSilencer>();

  const uint32_t rate_hz = options.rate_hz != 0
                               ? options.rate_hz
                               : device_rate_hz(*sdl, options.device).value_or(FALLBACK_RATE_HZ);
  const uint32_t buffer_samples = device_buffer_samples(rate_hz);
  const int device_took = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (device_took < 0) {
    stop_sdl_audio(*sdl);
    return {nullptr, std::string("cannot wait for the audio device: ") + std::strerror(errno)};
  }
  // Room for the paced queue and two headrooms, so that one given while
  // the run is ahead still fits.
  const size_t capacity = size_t(buffer_samples) * (REFILL_AT_BUFFERS + 2) +
                          2 * size_t(rate_hz) * WAKE_HEADROOM_MS / MS_PER_SECOND;
  auto feed = std::make_unique<LiveFeed>(capacity, device_took);

  SDL_AudioSpec desired{};
  desired.freq = int(rate_hz);
  desired.format = AUDIO_S16SYS;
  desired.channels = 1;
  desired.samples = uint16_t(buffer_samples);
  desired.callback = feed_device;
  desired.userdata = feed.get();
  // No changes allowed: SDL converts to whatever the device takes.
  const OpenedDevice opened = open_device_within(*sdl, options.device, desired, OPEN_TIMEOUT);
  if (opened.timed_out) {
    // The open may still call back into the feed: it stays, as SDL does.
    static_cast<void>(feed.release());
    return {nullptr, "no audio device could be opened (the audio device did not answer within " +
                         std::to_string(OPEN_TIMEOUT.count() / MS_PER_SECOND) +
                         " s); use --output=FILE.wav to render to a file instead"};
  }
  if (opened.id == 0) {
    const std::string message =
        cannot_open_device(*sdl, options.driver, options.device, opened.error);
    stop_sdl_audio(*sdl);
    return {nullptr, message};
  }
  const SDL_AudioDeviceID device = opened.id;
  const SDL_AudioSpec& obtained = opened.obtained;
  // Running at once: its first callback waits for the first samples.
  sdl->PauseAudioDevice(device, 0);
  return {
      std::unique_ptr<LiveSink>(new LiveSink(*sdl, std::move(alsa_quiet), std::move(feed), device,
                                             rate_hz, obtained.samples, options.wake_fds)),
      {}};
}

LiveSink::LiveSink(const SdlAudio& sdl, std::unique_ptr<AlsaErrorSilencer> alsa_quiet,
                   std::unique_ptr<LiveFeed> feed, uint32_t device, uint32_t rate_hz,
                   uint32_t device_buffer_samples, std::vector<int> wake_fds)
    : sdl_(sdl),
      alsa_quiet_(std::move(alsa_quiet)),
      feed_(std::move(feed)),
      device_(device),
      rate_hz_(rate_hz),
      device_buffer_samples_(std::max<uint32_t>(1, device_buffer_samples)),
      wake_fds_(std::move(wake_fds)) {
  std::erase_if(wake_fds_, [](int fd) { return fd < 0; });
}

LiveSink::~LiveSink() {
  finish(false);
  if (stalled_ || leave_open_) {
    // The device's thread may be stuck inside the backend, and closing the
    // device or SDL would wait for it for ever; or the process closes it.
    // The process is about to end; the callback's data stays valid until then.
    static_cast<void>(feed_.release());
    return;
  }
  stop_sdl_audio(sdl_);
}

bool LiveSink::write(std::span<const int16_t> samples) {
  if (finished_ || !error_.empty()) return false;
  const size_t refill_at = size_t(device_buffer_samples_) * REFILL_AT_BUFFERS;
  while (!samples.empty()) {
    samples = samples.subspan(feed_->ring.write(samples));
    if (feed_->ring.size() >= size_t(device_buffer_samples_) * START_AT_BUFFERS) start();
    if (samples.empty()) break;
    // The ring is full: room comes only from the device.
    start();
    if (!wait_until_queued_at_most(feed_->ring.capacity() - samples.size(), false)) return false;
  }
  const bool paced = feed_->ring.written_total() >= unpaced_until_;
  if (started_ && paced && feed_->ring.size() > refill_at + device_buffer_samples_) {
    wait_until_queued_at_most(refill_at, true);
  }
  return error_.empty();
}

void LiveSink::finish(bool drain_queue, const std::function<bool()>& stop_wanted) {
  if (finished_) return;
  if (drain_queue && error_.empty()) drain(stop_wanted);
  played_at_finish_ = feed_->ring.read_total();
  finished_ = true;
  {
    const std::lock_guard lock(feed_->start_mutex);
    feed_->silent.store(true);
  }
  feed_->started.notify_all();
  // A device that has not called back for a while may be stuck in its
  // backend (a stopped server), and closing it would wait for that.
  if (!stalled_ && !leave_open_) close_device();
}

double LiveSink::played_seconds() const {
  return double(finished_ ? played_at_finish_ : feed_->ring.read_total()) / rate_hz_;
}

void LiveSink::start() {
  if (started_) return;
  started_ = true;
  callbacks_at_start_ = feed_->callbacks.load();
  start_time_ = Clock::now();
  {
    const std::lock_guard lock(feed_->start_mutex);
    feed_->playing.store(true);
  }
  feed_->started.notify_all();
}

void LiveSink::close_device() {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([&sdl = sdl_, device = device_, closed] {
    sdl.PauseAudioDevice(device, 1);
    sdl.CloseAudioDevice(device);
    closed->set_value();
  }).detach();
  const milliseconds limit =
      milliseconds(2 * device_buffer_samples_ * MS_PER_SECOND / rate_hz_) + CLOSE_ALLOWANCE;
  if (done.wait_for(limit) == std::future_status::timeout) stalled_ = true;
}

bool LiveSink::wait_until_queued_at_most(size_t samples, bool watch_wake_fds) {
  feed_->signal_at.store(samples);
  while (feed_->ring.size() > samples) {
    if (!device_alive()) return false;
    // The run may get ahead after a key or a signal, but only so far.
    const bool may_wake =
        watch_wake_fds && feed_->ring.size() + rate_hz_ / 10 < feed_->ring.capacity();
    if (wait_once(until_stall_check(), may_wake) == Woken::wake_fd) {
      unpaced_until_ =
          feed_->ring.written_total() + uint64_t(rate_hz_) * WAKE_HEADROOM_MS / MS_PER_SECOND;
      return true;
    }
  }
  return true;
}

bool LiveSink::drain(const std::function<bool()>& stop_wanted) {
  start();
  const bool watch = bool(stop_wanted);
  const auto stop_came = [&](Woken woken) { return woken == Woken::wake_fd && stop_wanted(); };
  feed_->signal_at.store(0);
  while (feed_->ring.size() > 0) {
    if (!device_alive() || stop_came(wait_once(until_stall_check(), watch))) return false;
  }
  // The device's last buffer is still playing, behind the server's own.
  const Clock::time_point played_out =
      Clock::now() + milliseconds(device_buffer_samples_ * MS_PER_SECOND / rate_hz_) +
      SERVER_LATENCY_ALLOWANCE;
  for (Clock::time_point now = Clock::now(); now < played_out; now = Clock::now()) {
    const auto left = std::chrono::ceil<milliseconds>(played_out - now);
    if (stop_came(wait_once(left, watch))) return false;
  }
  return true;
}

LiveSink::Woken LiveSink::wait_once(milliseconds timeout, bool watch_wake_fds) {
  std::vector<pollfd> fds{{.fd = feed_->device_took, .events = POLLIN, .revents = 0}};
  if (watch_wake_fds) {
    for (const int fd : wake_fds_) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  }
  if (poll(fds.data(), fds.size(), int(timeout.count())) <= 0) return Woken::timeout;
  if ((fds[0].revents & POLLIN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(feed_->device_took, &count, sizeof count);
  }
  const bool woken_by_fd = std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) {
    return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  });
  return woken_by_fd ? Woken::wake_fd : Woken::device;
}

milliseconds LiveSink::stall_timeout() const {
  const bool steady = feed_->callbacks.load() - callbacks_at_start_ >= STEADY_AFTER_BUFFERS;
  return steady ? DEVICE_STALL_TIMEOUT : STARTUP_STALL_TIMEOUT;
}

milliseconds LiveSink::until_stall_check() const {
  const auto left = std::chrono::ceil<milliseconds>(stall_timeout() - since_last_callback());
  return std::clamp(left, milliseconds(1), DEVICE_STALL_TIMEOUT);
}

bool LiveSink::device_alive() {
  if (!error_.empty()) return false;
  const bool lost = sdl_.GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
  if (!lost && since_last_callback() < stall_timeout()) return true;
  stalled_ = !lost;
  error_ = "the audio device stopped taking sound";
  return false;
}

Clock::duration LiveSink::since_last_callback() const {
  if (!started_) return {};
  const auto last =
      std::max(Clock::time_point(Clock::duration(feed_->last_callback.load())), start_time_);
  return Clock::now() - last;
}

}  // namespace korvus::audio
