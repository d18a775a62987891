// One render on two threads: the virtual PC's level changes are gathered
// into large chunks on the caller's thread and rendered by an AudioPath on a
// thread of its own, so that the virtual PC and the renderer run side by
// side. The path sees the same changes in the same order, only in fewer and
// larger deliveries, and so writes the same samples to the bit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_path.h"
#include "pc/device_sink.h"
#include "pc/virtual_time.h"

namespace korvus::audio {

class RenderPipeline final : public pc::DeviceSink {
 public:
  // Starts the render thread. The path must outlive the pipeline and be
  // left alone until finish() or the destructor has returned.
  explicit RenderPipeline(AudioPath& path);
  // Renders what was handed over and stops the render thread; the path is
  // left unfinished.
  ~RenderPipeline() override;
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;

  // Takes a copy of the changes; blocks while the render thread is a few
  // chunks behind, so that memory stays bounded.
  void deliver(std::span<const pc::LevelChange> speaker, std::span<const pc::LevelChange> dac,
               pc::VirtualTime known_until) override;
  // Renders everything handed over, waits for the render thread, and
  // finishes the path at `end` (see AudioPath::finish).
  void finish(pc::VirtualTime end);
  // True once the path's sink has refused a block; seen here a few chunks
  // late, and exactly after finish().
  bool sink_failed() const { return sink_failed_.load(std::memory_order_relaxed); }

 private:
  struct Chunk {
    std::vector<pc::LevelChange> speaker;
    std::vector<pc::LevelChange> dac;
    pc::VirtualTime known_until = 0;
    pc::VirtualTime first_known = 0;  // known_until when the chunk began
  };

  void hand_over();
  void render_chunks();
  void stop();

  AudioPath& path_;
  Chunk filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> ready_;   // handed over, in order
  std::vector<Chunk> spare_;  // rendered, their room kept
  bool closing_ = false;
  std::atomic<bool> sink_failed_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace korvus::audio
