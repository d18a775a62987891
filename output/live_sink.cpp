#include "output/live_sink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "output/pulse_output.h"
#include "output/sdl_output.h"

namespace korvus::output {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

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
// A wait that returns this much later than asked means that the process
// itself was stopped.
constexpr milliseconds SUSPENDED_AFTER{250};
// Closing the device waits for its thread, which plays out two buffers of
// silence first and may be stuck inside the backend (a stopped server):
// the run waits that long and this much more for the close.
constexpr milliseconds CLOSE_ALLOWANCE{300};

// The transfers the ring keeps in hand: enough for the device's largest
// request.
uint32_t refill_at_transfers(uint32_t largest_request_transfers) {
  return std::max(REFILL_AT_BUFFERS, largest_request_transfers);
}

// Room for the paced queue and two headrooms, so that one given while the
// run is ahead still fits.
std::unique_ptr<LiveFeed> make_feed(uint32_t rate_hz, uint32_t transfer_samples,
                                    uint32_t largest_request_transfers) {
  const int device_took = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (device_took < 0) return nullptr;
  const size_t capacity =
      size_t(transfer_samples) * (refill_at_transfers(largest_request_transfers) + 2) +
      2 * size_t(rate_hz) * WAKE_HEADROOM_MS / MS_PER_SECOND;
  return std::make_unique<LiveFeed>(capacity, device_took);
}

// Keeps a device that is left open, and the feed its thread reads, for the
// rest of the process, never destroyed.
void keep_to_process_end(std::unique_ptr<LiveFeed> feed, std::shared_ptr<LiveOutput> output) {
  struct Kept {
    std::unique_ptr<LiveFeed> feed;
    std::shared_ptr<LiveOutput> output;
  };
  static std::mutex mutex;
  static auto* const kept = new std::vector<Kept>;
  const std::lock_guard lock(mutex);
  kept->push_back({std::move(feed), std::move(output)});
}

}  // namespace

LiveSink::Opened LiveSink::open(const LiveSinkOptions& options) {
  return open_on(options, begin_own_stream(options)());
}

std::function<OpenedOutput()> LiveSink::begin_own_stream(const LiveSinkOptions& options) {
  if (!pulse_output_wanted(options.driver)) return [] { return OpenedOutput{}; };
  return begin_pulse_output(options, make_feed);
}

LiveSink::Opened LiveSink::open_on(const LiveSinkOptions& options, OpenedOutput own_stream) {
  OpenedOutput opened = std::move(own_stream);
  // Where our own stream cannot play, SDL may, or says why not.
  if (opened.output == nullptr) opened = open_sdl_output(options, make_feed);
  if (opened.output == nullptr) return {nullptr, opened.error};
  return {std::unique_ptr<LiveSink>(new LiveSink(std::move(opened), options)), {}};
}

LiveSink::LiveSink(OpenedOutput opened, const LiveSinkOptions& options)
    : feed_(std::move(opened.feed)),
      output_(std::move(opened.output)),
      rate_hz_(opened.rate_hz),
      device_buffer_samples_(std::max<uint32_t>(1, output_->transfer_samples())),
      wake_fds_(options.wake_fds),
      while_waiting_(options.while_waiting),
      between_waits_(options.between_waits) {
  std::erase_if(wake_fds_, [](int fd) { return fd < 0; });
}

LiveSink::~LiveSink() {
  finish(false);
  if (stalled_ || leave_open_) {
    // The device's thread may be stuck inside the backend, and closing the
    // device would wait for it for ever; or the process closes it. The
    // process is about to end; the device and its feed stay valid until then.
    keep_to_process_end(std::move(feed_), std::move(output_));
  }
}

bool LiveSink::write(std::span<const int16_t> samples) {
  if (finished_ || !error_.empty()) return false;
  const size_t refill_at =
      size_t(device_buffer_samples_) * refill_at_transfers(output_->largest_request_transfers());
  while (!samples.empty()) {
    samples = samples.subspan(feed_->ring.write(samples));
    if (feed_->ring.size() >= size_t(device_buffer_samples_) * START_AT_BUFFERS) start();
    if (samples.empty()) break;
    // The ring is full: room comes only from the device.
    start();
    if (!wait_until_queued_at_most(feed_->ring.capacity() - samples.size(), false)) return false;
    // A stop while waiting for a paused device: the rest is not played.
    if (waiting_ && feed_->ring.size() > feed_->ring.capacity() - samples.size()) break;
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
  if (!drain_queue && !stalled_ && error_.empty()) output_->drop_queued();
  // A device that has not called back for a while may be stuck in its
  // backend (a stopped server), and closing it would wait for that.
  if (!stalled_ && !leave_open_) close_device();
}

double LiveSink::played_seconds() const {
  return double(finished_ ? played_at_finish_ : feed_->ring.read_total()) / rate_hz_;
}

uint64_t LiveSink::heard_samples() const {
  const uint64_t taken = finished_ ? played_at_finish_ : feed_->ring.read_total();
  const uint64_t unheard = output_->unheard_samples();
  return taken > unheard ? taken - unheard : 0;
}

void LiveSink::set_paused(bool paused) {
  if (finished_ || !error_.empty() || paused_ == paused) return;
  paused_ = paused;
  output_->set_paused(paused);
  // The device's progress counts again from the moment it goes on.
  callbacks_seen_ = feed_->callbacks.load();
  waited_without_progress_ = {};
}

void LiveSink::drop_queued() {
  if (finished_ || !error_.empty()) return;
  feed_->drop_queued();
  output_->drop_queued();
}

void LiveSink::start() {
  if (started_) return;
  started_ = true;
  callbacks_at_start_ = feed_->callbacks.load();
  callbacks_seen_ = callbacks_at_start_;
  {
    const std::lock_guard lock(feed_->start_mutex);
    feed_->playing.store(true);
  }
  feed_->started.notify_all();
  output_->start();
}

void LiveSink::close_device() {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([output = output_, closed]() mutable {
    output->close();
    // Let go first: once the sink is gone, its own reference may have been
    // the device's last, and the device's end (SDL shut down) comes then,
    // not whenever this thread gets to end.
    output.reset();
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
    const milliseconds wait = std::min(until_stall_check(), next_between_waits_);
    const Woken woken = wait_once(wait, may_wake);
    if (between_waits_) next_between_waits_ = between_waits_();
    if (woken == Woken::wake_fd) {
      unpaced_until_ =
          feed_->ring.written_total() + uint64_t(rate_hz_) * WAKE_HEADROOM_MS / MS_PER_SECOND;
      return true;
    }
    if (give_up_waiting()) return true;
  }
  return true;
}

bool LiveSink::give_up_waiting() { return waiting_ && while_waiting_ && while_waiting_(); }

bool LiveSink::drain(const std::function<bool()>& stop_wanted) {
  start();
  const bool watch = bool(stop_wanted);
  // One wait of the drain, the run shown between them as while playing.
  const auto stop_came = [&](milliseconds wait) {
    const Woken woken = wait_once(std::min(wait, next_between_waits_), watch);
    if (between_waits_) next_between_waits_ = between_waits_();
    return woken == Woken::wake_fd && stop_wanted();
  };
  feed_->draining.store(true);
  feed_->signal_at.store(0);
  while (feed_->ring.size() > 0) {
    if (!device_alive() || stop_came(until_stall_check())) return false;
    if (give_up_waiting()) return false;
  }
  output_->begin_drain();
  while (!output_->played_out()) {
    const milliseconds wait = std::min(output_->until_played_out(), until_stall_check());
    if (!device_alive() || stop_came(wait)) return false;
    if (give_up_waiting()) return false;
  }
  return true;
}

LiveSink::Woken LiveSink::wait_once(milliseconds timeout, bool watch_wake_fds) {
  std::vector<pollfd> fds{{.fd = feed_->device_took, .events = POLLIN, .revents = 0}};
  if (watch_wake_fds) {
    for (const int fd : wake_fds_) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  }
  const Clock::time_point before = Clock::now();
  const int ready = poll(fds.data(), fds.size(), int(timeout.count()));
  note_wait(timeout, Clock::now() - before);
  if (ready <= 0) return Woken::timeout;
  if ((fds[0].revents & POLLIN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(feed_->device_took, &count, sizeof count);
  }
  const bool woken_by_fd = std::any_of(fds.begin() + 1, fds.end(), [](const pollfd& fd) {
    return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  });
  return woken_by_fd ? Woken::wake_fd : Woken::device;
}

void LiveSink::note_wait(milliseconds asked, Clock::duration took) {
  const uint64_t callbacks = feed_->callbacks.load();
  // A wait that ended far later than asked: the process was stopped
  // (Ctrl-Z, SIGSTOP), and the device with it; it gets a fresh chance.
  const bool process_was_stopped = took > asked + SUSPENDED_AFTER;
  if (callbacks != callbacks_seen_ || process_was_stopped) {
    callbacks_seen_ = callbacks;
    waited_without_progress_ = {};
    return;
  }
  waited_without_progress_ += took;
}

milliseconds LiveSink::stall_timeout() const {
  const bool steady = feed_->callbacks.load() - callbacks_at_start_ >= STEADY_AFTER_BUFFERS;
  return steady ? DEVICE_STALL_TIMEOUT : STARTUP_STALL_TIMEOUT;
}

milliseconds LiveSink::until_stall_check() const {
  // A device waited for is looked at a few times a second.
  constexpr milliseconds WAITING_CHECK{100};
  if (waiting_) return WAITING_CHECK;
  const auto left = std::chrono::ceil<milliseconds>(stall_timeout() - waited_without_progress_);
  return std::clamp(left, milliseconds(1), DEVICE_STALL_TIMEOUT);
}

bool LiveSink::device_alive() {
  if (!error_.empty()) return false;
  constexpr const char* STOPPED = "the audio device stopped taking sound: ";
  if (output_->lost()) {
    waiting_ = false;
    error_ = STOPPED + output_->lost_reason();
    return false;
  }
  if (waited_without_progress_ < stall_timeout()) {
    waiting_ = false;
    return true;
  }
  // A backend that tells when the device is gone: this one has paused.
  if (output_->tells_when_gone()) {
    waiting_ = true;
    return true;
  }
  stalled_ = true;
  error_ = std::string(STOPPED) + "it took nothing for " +
           std::to_string(stall_timeout().count() / MS_PER_SECOND) + " s";
  return false;
}

}  // namespace korvus::output
