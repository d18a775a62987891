// An open output device of the live sink, which takes its samples from a
// LiveFeed on a thread of its own: SDL's audio device, or a PulseAudio
// stream of our own (see pulse_output.h). The sink paces the run, watches
// the device's progress and decides when to stop; the device only moves
// samples.
#pragma once

#include <strings.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/live_feed.h"

namespace korvus::output {

struct LiveSinkOptions {
  std::string driver;  // SDL's name for the backend; empty for SDL's choice
  std::string device;  // SDL's name for the output device; empty for the default
  // 0: the device's own rate, where SDL can tell it, else FALLBACK_RATE_HZ.
  uint32_t rate_hz = 0;
  // A wait for the device ends early while one of these is readable, so
  // that the run can act on what came (terminal input, a signal's pipe).
  std::vector<int> wake_fds;
  // While a device whose backend can tell that it is gone takes nothing
  // (a stopped server, a suspended sink), the run waits for it, calling
  // this between waits; true gives up the wait (a stop was asked for).
  std::function<bool()> while_waiting = {};
  // Called after each paced wait for the device, so that the run can show
  // what is heard; returns how long the next wait may last at most.
  std::function<std::chrono::milliseconds()> between_waits = {};
  // Called with the rate once the device has told it, on a thread of its
  // own while the stream opens, so that the run can make ready what it
  // needs for that rate (the renderer's tables) before its first sound.
  // PulseAudio's own stream calls it; SDL's opening does not, and the run
  // makes them once the device is open.
  std::function<void(uint32_t rate_hz)> rate_known = {};
};

// Driver and device names match without regard to case, as SDL's do.
inline bool same_name(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The rate when neither the options nor the device give one.
inline constexpr uint32_t FALLBACK_RATE_HZ = 48000;

class LiveOutput {
 public:
  virtual ~LiveOutput() = default;

  // The samples the device takes at a time, about.
  virtual uint32_t transfer_samples() const = 0;
  // The most it may ask for at once, in transfers: a server that keeps a
  // long queue asks for all of it when the stream starts. The run keeps
  // that much in hand, so that no request finds the ring short.
  virtual uint32_t largest_request_transfers() const { return 1; }
  // Starts taking samples: the feed holds the first ones.
  virtual void start() = 0;
  // Whether the backend has lost the device (a server gone), and how.
  virtual bool lost() const = 0;
  virtual std::string lost_reason() const { return "the audio device was lost"; }
  // Whether lost() tells every way the device can go: then a device that
  // takes nothing has paused (a stopped server, a suspended sink) and is
  // waited for; otherwise it is taken for gone after a time.
  virtual bool tells_when_gone() const { return false; }
  // Everything is queued and the feed has run empty: from now on,
  // played_out() says when the device has played it all, waking the run
  // then if it can (else the run checks by until_played_out()).
  virtual void begin_drain() = 0;
  virtual bool played_out() const = 0;
  virtual std::chrono::milliseconds until_played_out() const = 0;
  // Drops what the device and its server hold, at a stop or a seek, where
  // the backend can (else closing the device or the process's end does).
  virtual void drop_queued() = 0;
  // Holds the device's playback (true) and lets it go on (false), keeping
  // what it holds; the feed is not read meanwhile.
  virtual void set_paused(bool paused) = 0;
  // The samples taken from the feed that have not been heard yet: those in
  // the device and its server. An estimate where the backend cannot tell.
  virtual uint64_t unheard_samples() const = 0;
  // Stops and closes the device, dropping what it still holds. May wait
  // inside the backend (a stopped server): the sink calls it on a thread
  // of its own, with a time limit.
  virtual void close() = 0;
};

// The samples a device takes at a time: about 170 ms, a power of two as
// some backends want. Large transfers keep the process under 20 wake-ups
// a second; a stop does not wait for them, since it drops what the device
// holds.
inline uint32_t device_buffer_samples(uint32_t rate_hz) {
  constexpr uint32_t BUFFERS_PER_SECOND = 6;
  uint32_t samples = 1;
  while (samples < rate_hz / BUFFERS_PER_SECOND) samples *= 2;
  return samples;
}

// Makes the feed once the device's rate, transfer size and largest request
// (see LiveOutput) are known.
using MakeFeed = std::function<std::unique_ptr<LiveFeed>(
    uint32_t rate_hz, uint32_t transfer_samples, uint32_t largest_request_transfers)>;

struct OpenedOutput {
  // Shared with the thread that closes it, which may outlive the sink.
  std::shared_ptr<LiveOutput> output;  // null on failure
  std::unique_ptr<LiveFeed> feed;
  uint32_t rate_hz = 0;
  std::string error;  // why, when output is null
};

}  // namespace korvus::output
