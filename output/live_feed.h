// What the run and an output device's thread share: the ring of samples
// that the run fills and the device takes, and the device's progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "output/sample_ring.h"

namespace korvus::output {

struct LiveFeed {
  // Takes the wake descriptor (an eventfd) and closes it at the end.
  LiveFeed(size_t capacity, int wake_fd);
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // The device's thread: takes up to `out`'s length of samples (none once
  // silent), records the progress and wakes the run when the ring is down
  // to signal_at; returns how many it took.
  size_t take(std::span<int16_t> out);
  // Wakes the run, from any thread.
  void wake_run() const;
  // The run's thread: drops what the ring holds, between two takes.
  void drop_queued();

  SampleRing ring;
  // Held by take() and drop_queued().
  std::mutex take_mutex;
  // An eventfd, signalled when the ring is down to signal_at or below.
  int device_took = -1;
  std::atomic<size_t> signal_at = 0;
  // Set on a stop: the device takes nothing from then on.
  std::atomic<bool> silent = false;
  // Set once enough is queued to start, so that the first sound a device
  // gets is not behind a buffer of silence.
  std::atomic<bool> playing = false;
  std::mutex start_mutex;
  std::condition_variable started;
  // Set once everything is queued: a device that must fill whole buffers
  // still pads them, one that need not stops taking when the ring is empty.
  std::atomic<bool> draining = false;
  // The device's calls for samples so far, and when the last one came
  // (steady clock, in nanoseconds).
  std::atomic<uint64_t> callbacks = 0;
  std::atomic<int64_t> last_take_ns = 0;
};

}  // namespace korvus::output
