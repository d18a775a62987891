// Live playback through SDL's audio subsystem, nothing else of SDL: blocks
// are queued on the device, and a write waits while more than about 100 ms
// is queued, which paces the whole run to real time. Only this sink starts
// SDL, and only one may be open at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "audio/alsa_quiet.h"
#include "audio/sample_sink.h"

namespace korvus::audio {

struct SdlAudio;

struct LiveSinkOptions {
  std::string driver;  // SDL's name for the backend; empty for SDL's choice
  std::string device;  // SDL's name for the output device; empty for the default
  uint32_t rate_hz = 48000;
};

class LiveSink final : public SampleSink {
 public:
  struct Opened {
    std::unique_ptr<LiveSink> sink;  // null on failure
    std::string error;               // why, when sink is null
  };
  // Loads SDL, starts its audio and opens the device. A driver or device name that
  // SDL does not know gives an error that lists the ones it has; a device
  // that cannot be opened gives SDL's reason and points to --output.
  static Opened open(const LiveSinkOptions& options);

  // Stops at once (finish(false)) and shuts SDL's audio down.
  ~LiveSink() override;
  LiveSink(const LiveSink&) = delete;
  LiveSink& operator=(const LiveSink&) = delete;

  // Queues the samples, starting playback once the queue is full enough,
  // and sleeps while more than the target latency is queued. False once the
  // device has failed or is lost.
  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  // Ends playback: with drain, waits until everything queued has played;
  // without, drops the queue at once (ESC). Later writes are refused.
  void finish(bool drain);
  // How much of the queued audio the device has taken, in seconds.
  double played_seconds() const;

 private:
  LiveSink(const SdlAudio& sdl, std::unique_ptr<AlsaErrorSilencer> alsa_quiet, uint32_t device,
           uint32_t rate_hz, uint32_t device_buffer_samples);
  uint64_t played_samples() const;
  void start();
  bool device_lost();
  void wait_until_queued_at_most(uint32_t bytes);

  const SdlAudio& sdl_;
  std::unique_ptr<AlsaErrorSilencer> alsa_quiet_;
  uint32_t device_ = 0;
  uint32_t rate_hz_ = 0;
  uint32_t device_buffer_samples_ = 0;
  uint64_t samples_queued_ = 0;
  uint64_t samples_played_at_finish_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::string error_;
};

}  // namespace korvus::audio
