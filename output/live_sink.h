// Live playback: the run's samples go to an output device, which takes
// them from a ring that the run fills. A write waits while more than a few
// device transfers are queued, which paces the whole run to real time. The
// wait wakes on the device, on a readable wake descriptor (a key, a
// signal) and on a device that makes no progress, so that nothing the
// device does can hang the run. The device is a PulseAudio stream of our
// own where a PulseAudio server answers and SDL's PulseAudio driver (or
// SDL's choice) is asked for, else SDL's audio device: SDL's PulseAudio
// driver leaves the server to wake it every 20 ms. Only one sink may be
// open at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_sink.h"
#include "output/live_output.h"

namespace korvus::output {

// A device that takes nothing for this long has stopped (once it plays
// steadily; at the start it has longer).
inline constexpr std::chrono::milliseconds DEVICE_STALL_TIMEOUT{1000};

class LiveSink final : public audio::SampleSink {
 public:
  struct Opened {
    std::unique_ptr<LiveSink> sink;  // null on failure
    std::string error;               // why, when sink is null
  };
  // Opens the device. A driver or device name that SDL does not know gives
  // an error that lists the ones it has; a device that cannot be opened
  // gives the reason and what may work instead.
  static Opened open(const LiveSinkOptions& options);
  // open() in two steps, of which the first may run ahead on a thread of
  // its own while the run starts up: korvus's own PulseAudio stream, where
  // one is wanted and a server answers (else no output); then the sink on
  // it, or on SDL's device when there is none.
  static std::function<OpenedOutput()> begin_own_stream(const LiveSinkOptions& options);
  static Opened open_on(const LiveSinkOptions& options, OpenedOutput own_stream);

  // Stops at once (finish(false)) and closes the device.
  ~LiveSink() override;
  LiveSink(const LiveSink&) = delete;
  LiveSink& operator=(const LiveSink&) = delete;

  // The rate the device was opened at, which the samples must have.
  uint32_t rate_hz() const { return rate_hz_; }

  // Queues the samples, starting playback once enough is queued, and waits
  // while more than the target is queued, unless a wake descriptor is
  // readable. False once the device has failed or stopped taking sound.
  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  // Ends playback: with drain, waits until everything queued has played;
  // without, the device falls silent at once (ESC). Later writes are refused.
  // While draining, a readable wake descriptor asks stop_wanted, which
  // should take what came (keys) and say whether to stop: then the queue is
  // dropped as without drain.
  void finish(bool drain, const std::function<bool()>& stop_wanted = {});
  // For a process that ends right after the stop: the device is left open,
  // and the process's end closes it, which drops at once what the server
  // still holds (closing SDL's device here plays that out, up to a device
  // buffer). SDL is not shut down.
  void leave_to_process_exit() { leave_open_ = true; }
  // How much of the queued audio the device has taken, in seconds.
  double played_seconds() const;
  // The samples written so far, and those of them that have been heard.
  uint64_t written_samples() const { return feed_->ring.written_total(); }
  uint64_t heard_samples() const;
  // Whether the run waits for a device that has paused (see
  // LiveSinkOptions::while_waiting).
  bool waiting() const { return waiting_; }
  // Holds playback (the device falls silent and keeps what it holds) or
  // lets it go on.
  void set_paused(bool paused);
  // Drops what is queued and not yet heard, where the device can, and goes
  // on with the next write (a seek).
  void drop_queued();

 private:
  enum class Woken : uint8_t { device, wake_fd, timeout };

  LiveSink(OpenedOutput opened, const LiveSinkOptions& options);
  // After a wait: whether to give it up, for a device waited for.
  bool give_up_waiting();
  void start();
  // Waits until the ring holds at most `samples` (or a wake descriptor is
  // readable, when watch_wake_fds). False when the device has stopped.
  bool wait_until_queued_at_most(size_t samples, bool watch_wake_fds);
  Woken wait_once(std::chrono::milliseconds timeout, bool watch_wake_fds);
  // Waits until the device has played all that is queued; false when the
  // device stopped or stop_wanted said so.
  bool drain(const std::function<bool()>& stop_wanted);
  // False (with the error set) once the run has waited DEVICE_STALL_TIMEOUT
  // in all without the device calling for samples, or its backend has lost
  // it. Only time spent waiting counts: the device is not blamed for a
  // process that was stopped or busy.
  bool device_alive();
  // Counts a wait of `took` (asked: `asked`) towards a stall, or starts
  // the count again when the device has called since.
  void note_wait(std::chrono::milliseconds asked, std::chrono::steady_clock::duration took);
  // How long the run may wait without the device calling now, and how much
  // of that is left.
  std::chrono::milliseconds stall_timeout() const;
  std::chrono::milliseconds until_stall_check() const;
  void close_device();

  std::unique_ptr<LiveFeed> feed_;
  // Destroyed before the feed that its thread reads.
  std::shared_ptr<LiveOutput> output_;
  uint32_t rate_hz_ = 0;
  uint32_t device_buffer_samples_ = 0;
  std::vector<int> wake_fds_;
  uint64_t played_at_finish_ = 0;
  // Writes go unpaced until the ring has taken this many samples in all.
  uint64_t unpaced_until_ = 0;
  uint64_t callbacks_at_start_ = 0;
  uint64_t callbacks_seen_ = 0;
  std::chrono::steady_clock::duration waited_without_progress_{};
  bool started_ = false;
  bool finished_ = false;
  bool stalled_ = false;
  bool leave_open_ = false;
  bool paused_ = false;
  bool waiting_ = false;
  std::function<bool()> while_waiting_;
  std::function<std::chrono::milliseconds()> between_waits_;
  std::chrono::milliseconds next_between_waits_{DEVICE_STALL_TIMEOUT};
  std::string error_;
};

}  // namespace korvus::output
