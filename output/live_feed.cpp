/*
 * Hands queued samples to the device's thread and wakes the run through an eventfd when the ring
 * runs low.
 */
#include "output/live_feed.h"

#include <unistd.h>

#include <chrono>

namespace korvus::output {

LiveFeed::LiveFeed(size_t capacity, int wake_fd) : ring(capacity), device_took(wake_fd) {}

LiveFeed::~LiveFeed() { close(device_took); }

size_t LiveFeed::take(std::span<int16_t> out) {
  // Counts even a take that gets nothing, since the sink's stall check looks for calls, not
  // samples.
  callbacks.fetch_add(1);
  const std::lock_guard lock(take_mutex);
  const size_t taken = silent.load() ? 0 : ring.read(out);
  last_take_ns.store(std::chrono::steady_clock::now().time_since_epoch().count());
  if (ring.size() <= signal_at.load()) wake_run();
  return taken;
}

void LiveFeed::drop_queued() {
  const std::lock_guard lock(take_mutex);
  ring.discard_all();
}

void LiveFeed::wake_run() const {
  const uint64_t one = 1;
  // Wakes add up until one read clears them, so a write refused by a full counter loses no wake.
  [[maybe_unused]] const ssize_t written = ::write(device_took, &one, sizeof one);
}

}  // namespace korvus::output
