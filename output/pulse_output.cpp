#include "output/pulse_output.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "audio/signal_chain.h"
#include "output/pulse_library.h"

namespace korvus::output {

namespace {

using std::chrono::milliseconds;

// A server on this machine answers within a few milliseconds; one that
// does not (a stopped server) is left to SDL's driver, with its own limit.
constexpr milliseconds OPEN_TIMEOUT{1000};
constexpr const char* CLIENT_NAME = "korvus";
// The server asks for a transfer of two device buffers at a time (about
// 340 ms), and keeps six queued for the stream (about 2 s, as the server's
// own player keeps): the run goes that far ahead and wakes about three
// times a second, and a stop flushes the queue, so it is not heard. A
// request still comes well within the sink's stall check.
constexpr uint32_t TRANSFER_DEVICE_BUFFERS = 2;
constexpr uint32_t QUEUED_TRANSFERS = 6;
constexpr uint32_t BYTES_PER_SAMPLE = sizeof(int16_t);
// The run learns of the end of a drain from the feed's wake descriptor;
// this only bounds a wait.
constexpr milliseconds DRAIN_CHECK{1000};
constexpr const char* PULSE_DRIVER = "pulseaudio";

uint32_t pulse_transfer_samples(uint32_t rate_hz) {
  return TRANSFER_DEVICE_BUFFERS * device_buffer_samples(rate_hz);
}

struct Sink {
  std::string name;
  std::string description;
  uint32_t rate_hz = 0;
};

class PulseOutput final : public LiveOutput {
 public:
  explicit PulseOutput(const PulseLibrary& pa) : pa_(pa) {}
  ~PulseOutput() override { close(); }
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // The steps of an open, in order; each an error, or empty.
  std::string connect();
  // The sink named (its description or name), or the default one.
  std::optional<Sink> find_sink(const std::string& device);
  std::string open_stream(const Sink* sink, uint32_t rate_hz, LiveFeed& feed);

  uint32_t transfer_samples() const override { return transfer_samples_; }
  // At its start the stream asks for its whole queue.
  uint32_t largest_request_transfers() const override { return QUEUED_TRANSFERS; }
  void start() override;
  bool lost() const override { return lost_.load(); }
  std::string lost_reason() const override {
    return server_gone_.load() ? "the sound server went away" : "its sink was removed";
  }
  bool tells_when_gone() const override { return true; }
  void begin_drain() override;
  bool played_out() const override { return drained_.load(); }
  milliseconds until_played_out() const override { return DRAIN_CHECK; }
  void drop_queued() override;
  void set_paused(bool paused) override;
  uint64_t unheard_samples() const override;
  void close() override;

 private:
  // With the main loop locked: waits until the operation has ended, or the
  // server is lost.
  void wait_for(pa_operation* operation);
  // With the main loop locked: gives the server what it asks for from the
  // feed, padded with silence unless `pad` is false.
  void write_requested(bool pad);
  void became_lost();

  static void on_context_state(pa_context* context, void* self);
  static void on_stream_state(pa_stream* stream, void* self);
  static void on_writable(pa_stream* stream, size_t bytes, void* self);
  static void on_drained(pa_stream* stream, int success, void* self);

  const PulseLibrary& pa_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  LiveFeed* feed_ = nullptr;
  uint32_t transfer_samples_ = 0;
  uint32_t rate_hz_ = 0;
  bool loop_running_ = false;
  bool started_ = false;  // with the main loop locked
  std::atomic<bool> lost_ = false;
  std::atomic<bool> server_gone_ = false;
  std::atomic<bool> drained_ = false;
  std::atomic<bool> closed_ = false;
};

std::string PulseOutput::connect() {
  loop_ = pa_.threaded_mainloop_new();
  if (loop_ == nullptr) return "cannot start PulseAudio's main loop";
  context_ = pa_.context_new(pa_.threaded_mainloop_get_api(loop_), CLIENT_NAME);
  if (context_ == nullptr) return "cannot make a PulseAudio context";
  pa_.context_set_state_callback(context_, on_context_state, this);
  if (pa_.context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return "no PulseAudio server";
  }
  if (pa_.threaded_mainloop_start(loop_) < 0) return "cannot start PulseAudio's main loop";
  loop_running_ = true;
  pa_.threaded_mainloop_lock(loop_);
  pa_context_state_t state = pa_.context_get_state(context_);
  while (PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY) {
    pa_.threaded_mainloop_wait(loop_);
    state = pa_.context_get_state(context_);
  }
  pa_.threaded_mainloop_unlock(loop_);
  return state == PA_CONTEXT_READY ? "" : "no PulseAudio server";
}

std::optional<Sink> PulseOutput::find_sink(const std::string& device) {
  struct Found {
    PulseOutput* self;
    std::vector<Sink> sinks;
  } found{this, {}};
  const auto on_sink = [](pa_context*, const pa_sink_info* info, int last, void* data) {
    auto& found = *static_cast<Found*>(data);
    if (last == 0 && info != nullptr) {
      found.sinks.push_back({info->name != nullptr ? info->name : "",
                             info->description != nullptr ? info->description : "",
                             info->sample_spec.rate});
    }
    found.self->pa_.threaded_mainloop_signal(found.self->loop_, 0);
  };
  // One question to the server before the stream: the server itself names
  // its default sink; a sink asked for by its description needs them all.
  constexpr const char* DEFAULT_SINK = "@DEFAULT_SINK@";
  pa_.threaded_mainloop_lock(loop_);
  wait_for(device.empty()
               ? pa_.context_get_sink_info_by_name(context_, DEFAULT_SINK, on_sink, &found)
               : pa_.context_get_sink_info_list(context_, on_sink, &found));
  pa_.threaded_mainloop_unlock(loop_);
  const auto chosen = std::find_if(found.sinks.begin(), found.sinks.end(), [&](const Sink& sink) {
    return device.empty() || same_name(sink.description, device) || same_name(sink.name, device);
  });
  if (chosen == found.sinks.end()) return std::nullopt;
  return *chosen;
}

std::string PulseOutput::open_stream(const Sink* sink, uint32_t rate_hz, LiveFeed& feed) {
  feed_ = &feed;
  rate_hz_ = rate_hz;
  transfer_samples_ = pulse_transfer_samples(rate_hz);
  const pa_sample_spec spec{.format = PA_SAMPLE_S16NE, .rate = rate_hz, .channels = 1};
  const uint32_t transfer_bytes = transfer_samples_ * BYTES_PER_SAMPLE;
  // A request for a whole transfer at a time. The stream starts corked and
  // the run starts it with at least a transfer, so the server holds back
  // nothing; without any held back, though, it would never see the end of
  // a drain.
  const pa_buffer_attr buffer{.maxlength = uint32_t(-1),
                              .tlength = QUEUED_TRANSFERS * transfer_bytes,
                              .prebuf = transfer_bytes,
                              .minreq = transfer_bytes,
                              .fragsize = uint32_t(-1)};
  pa_.threaded_mainloop_lock(loop_);
  stream_ = pa_.stream_new(context_, CLIENT_NAME, &spec, nullptr);
  std::string error;
  if (stream_ == nullptr) {
    error = "cannot make a PulseAudio stream";
  } else {
    pa_.stream_set_state_callback(stream_, on_stream_state, this);
    pa_.stream_set_write_callback(stream_, on_writable, this);
    // The latency is kept up to date by the server and interpolated
    // between its updates, so that the run can tell what is heard.
    const auto flags =
        pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // A named sink is kept to; the default one follows the server's default.
    const char* sink_name = sink != nullptr ? sink->name.c_str() : nullptr;
    if (pa_.stream_connect_playback(stream_, sink_name, &buffer, flags, nullptr, nullptr) < 0) {
      error = "cannot connect a PulseAudio stream";
    } else {
      pa_stream_state_t state = pa_.stream_get_state(stream_);
      while (PA_STREAM_IS_GOOD(state) && state != PA_STREAM_READY) {
        pa_.threaded_mainloop_wait(loop_);
        state = pa_.stream_get_state(stream_);
      }
      if (state != PA_STREAM_READY) error = "the PulseAudio stream did not start";
    }
  }
  pa_.threaded_mainloop_unlock(loop_);
  return error;
}

void PulseOutput::start() {
  pa_.threaded_mainloop_lock(loop_);
  // What the server asked for while corked: the samples there are, no
  // silence ahead of them.
  started_ = true;
  write_requested(false);
  pa_operation* const uncorked = pa_.stream_cork(stream_, 0, nullptr, nullptr);
  if (uncorked != nullptr) pa_.operation_unref(uncorked);
  pa_.threaded_mainloop_unlock(loop_);
}

void PulseOutput::begin_drain() {
  pa_.threaded_mainloop_lock(loop_);
  pa_operation* const draining = pa_.stream_drain(stream_, on_drained, this);
  if (draining != nullptr) {
    pa_.operation_unref(draining);
  } else {
    drained_.store(true);
  }
  pa_.threaded_mainloop_unlock(loop_);
}

void PulseOutput::drop_queued() {
  pa_.threaded_mainloop_lock(loop_);
  pa_operation* const flushed = pa_.stream_flush(stream_, nullptr, nullptr);
  if (flushed != nullptr) pa_.operation_unref(flushed);
  pa_.threaded_mainloop_unlock(loop_);
}

void PulseOutput::set_paused(bool paused) {
  pa_.threaded_mainloop_lock(loop_);
  pa_operation* const corked = pa_.stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr);
  if (corked != nullptr) pa_.operation_unref(corked);
  pa_.threaded_mainloop_unlock(loop_);
}

uint64_t PulseOutput::unheard_samples() const {
  pa_usec_t latency = 0;
  int negative = 0;
  pa_.threaded_mainloop_lock(loop_);
  const bool known =
      stream_ != nullptr && pa_.stream_get_latency(stream_, &latency, &negative) == 0;
  pa_.threaded_mainloop_unlock(loop_);
  if (!known || negative != 0) return 0;
  constexpr uint64_t USEC_PER_SECOND = 1000000;
  return latency * rate_hz_ / USEC_PER_SECOND;
}

void PulseOutput::close() {
  if (closed_.exchange(true) || loop_ == nullptr) return;
  pa_.threaded_mainloop_lock(loop_);
  if (stream_ != nullptr) {
    // Leaving the stream drops what the server still holds for it.
    pa_.stream_set_write_callback(stream_, nullptr, nullptr);
    pa_.stream_set_state_callback(stream_, nullptr, nullptr);
    pa_.stream_disconnect(stream_);
    pa_.stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_.context_set_state_callback(context_, nullptr, nullptr);
    pa_.context_disconnect(context_);
    pa_.context_unref(context_);
    context_ = nullptr;
  }
  pa_.threaded_mainloop_unlock(loop_);
  if (loop_running_) pa_.threaded_mainloop_stop(loop_);
  pa_.threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void PulseOutput::wait_for(pa_operation* operation) {
  if (operation == nullptr) return;
  while (pa_.operation_get_state(operation) == PA_OPERATION_RUNNING && !lost_.load()) {
    pa_.threaded_mainloop_wait(loop_);
  }
  pa_.operation_unref(operation);
}

void PulseOutput::write_requested(bool pad) {
  size_t wanted = pa_.stream_writable_size(stream_);
  if (wanted == size_t(-1)) return;
  while (wanted >= BYTES_PER_SAMPLE) {
    void* data = nullptr;
    size_t bytes = wanted;
    if (pa_.stream_begin_write(stream_, &data, &bytes) < 0 || bytes < BYTES_PER_SAMPLE) return;
    const std::span<int16_t> out(static_cast<int16_t*>(data), bytes / BYTES_PER_SAMPLE);
    size_t samples = feed_->take(out);
    if (pad) {
      // Short of samples (an underrun, or after a stop): silence, so that
      // the stream keeps its place.
      std::fill(out.begin() + ptrdiff_t(samples), out.end(), int16_t{0});
      samples = out.size();
    }
    if (samples == 0) {
      pa_.stream_cancel_write(stream_);
      return;
    }
    if (pa_.stream_write(stream_, data, samples * BYTES_PER_SAMPLE, nullptr, 0, PA_SEEK_RELATIVE) <
        0) {
      return;
    }
    if (samples < out.size()) return;
    wanted -= samples * BYTES_PER_SAMPLE;
  }
}

void PulseOutput::became_lost() {
  lost_.store(true);
  if (feed_ != nullptr) feed_->wake_run();
  pa_.threaded_mainloop_signal(loop_, 0);
}

void PulseOutput::on_context_state(pa_context* context, void* self) {
  auto& output = *static_cast<PulseOutput*>(self);
  if (!PA_CONTEXT_IS_GOOD(output.pa_.context_get_state(context))) {
    output.server_gone_.store(true);
    output.became_lost();
  }
  output.pa_.threaded_mainloop_signal(output.loop_, 0);
}

void PulseOutput::on_stream_state(pa_stream* stream, void* self) {
  auto& output = *static_cast<PulseOutput*>(self);
  if (!PA_STREAM_IS_GOOD(output.pa_.stream_get_state(stream))) output.became_lost();
  output.pa_.threaded_mainloop_signal(output.loop_, 0);
}

void PulseOutput::on_writable(pa_stream*, size_t, void* self) {
  auto& output = *static_cast<PulseOutput*>(self);
  // Until the run starts the stream, start() answers what is asked.
  if (!output.started_) return;
  // Once everything is queued, the rest plays without padding, so that a
  // drain ends with the sound.
  output.write_requested(!output.feed_->draining.load());
}

void PulseOutput::on_drained(pa_stream*, int, void* self) {
  auto& output = *static_cast<PulseOutput*>(self);
  output.drained_.store(true);
  output.feed_->wake_run();
}

// What an open on its own thread hands back. The output goes before the
// feed that its main loop reads.
struct Open {
  std::unique_ptr<LiveFeed> feed;
  std::shared_ptr<PulseOutput> output;
  uint32_t rate_hz = 0;
  std::string error;
};

void open_stream_for(const LiveSinkOptions& options, const MakeFeed& make_feed, Open& open) {
  const PulseLibrary* const pa = load_pulse_library(open.error);
  if (pa == nullptr) return;
  open.output = std::make_shared<PulseOutput>(*pa);
  open.error = open.output->connect();
  if (!open.error.empty()) return;
  const std::optional<Sink> sink = open.output->find_sink(options.device);
  if (!sink) {
    open.error = options.device.empty() ? "PulseAudio has no default sink"
                                        : "PulseAudio has no sink '" + options.device + "'";
    return;
  }
  const bool known_rate =
      sink->rate_hz >= audio::MIN_RATE_HZ && sink->rate_hz <= audio::MAX_RATE_HZ;
  open.rate_hz = options.rate_hz != 0 ? options.rate_hz
                 : known_rate         ? sink->rate_hz
                                      : FALLBACK_RATE_HZ;
  open.feed = make_feed(open.rate_hz, pulse_transfer_samples(open.rate_hz), QUEUED_TRANSFERS);
  if (open.feed == nullptr) {
    open.error = "cannot wait for the audio device";
    return;
  }
  const Sink* const named = options.device.empty() ? nullptr : &*sink;
  std::thread preparing;
  if (options.rate_known) preparing = std::thread(options.rate_known, open.rate_hz);
  open.error = open.output->open_stream(named, open.rate_hz, *open.feed);
  if (preparing.joinable()) preparing.join();
}

}  // namespace

bool pulse_output_wanted(const std::string& driver) {
  std::string wanted = driver;
  if (wanted.empty()) {
    const char* const from_environment = std::getenv("SDL_AUDIODRIVER");
    if (from_environment != nullptr) wanted = from_environment;
    wanted = wanted.substr(0, wanted.find(','));
  }
  return wanted.empty() || same_name(wanted, PULSE_DRIVER);
}

OpenedOutput open_pulse_output(const LiveSinkOptions& options, const MakeFeed& make_feed) {
  return begin_pulse_output(options, make_feed)();
}

PendingOutput begin_pulse_output(const LiveSinkOptions& options, const MakeFeed& make_feed) {
  // Shared with the thread, which may outlive the wait when the server
  // does not answer.
  struct Shared {
    LiveSinkOptions options;
    MakeFeed make_feed;
    Open open;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  shared->make_feed = make_feed;
  std::future<void> done = shared->done.get_future();
  std::thread([shared] {
    open_stream_for(shared->options, shared->make_feed, shared->open);
    shared->done.set_value();
  }).detach();
  const auto limit = std::chrono::steady_clock::now() + OPEN_TIMEOUT;
  return [shared, done = std::make_shared<std::future<void>>(std::move(done)), limit] {
    OpenedOutput opened;
    if (done->wait_until(limit) == std::future_status::timeout) {
      opened.error = "the PulseAudio server did not answer";
      return opened;
    }
    Open& open = shared->open;
    if (!open.error.empty()) {
      opened.error = open.error;
      return opened;
    }
    opened.output = std::move(open.output);
    opened.feed = std::move(open.feed);
    opened.rate_hz = open.rate_hz;
    return opened;
  };
}

}  // namespace korvus::output
