// One render on two threads: the virtual PC's level changes are handed
// over in large chunks and rendered by an AudioPath on a thread of its own,
// so that the virtual PC and the renderer run side by side. The path sees
// the same changes in the same order, delivered in slices of its own, and
// so writes the same samples to the bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_path.h"
#include "output/handoff_queue.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::output {

class RenderPipeline final : public timeline::DeviceSink {
 public:
  // Starts the render thread. The path must outlive the pipeline and be
  // left alone until finish() or the destructor has returned.
  explicit RenderPipeline(audio::AudioPath& path);
  // Renders what was handed over and stops the render thread; the path is
  // left unfinished.
  ~RenderPipeline() override;
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;

  // Takes a copy of the changes. Like deliver_timelines(), blocks while the
  // render thread is a few chunks behind, so that memory stays bounded.
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override;
  // Takes the timelines' storage when nothing is waiting to go over, so
  // that a long batch costs no copy.
  void deliver_timelines(timeline::LevelTimeline& speaker, timeline::LevelTimeline& dac,
                         timeline::VirtualTime known_until) override;
  // Renders everything handed over, waits for the render thread, and
  // finishes the path at `end` (see AudioPath::finish).
  void finish(timeline::VirtualTime end);
  // True once the path's sink has refused a block; seen here a few chunks
  // late, and exactly after finish().
  bool sink_failed() const { return sink_failed_.load(std::memory_order_relaxed); }

 private:
  // The changes in the first speaker_count and dac_count slots.
  struct Chunk {
    std::vector<timeline::LevelChange> speaker;
    std::vector<timeline::LevelChange> dac;
    size_t speaker_count = 0;
    size_t dac_count = 0;
    timeline::VirtualTime known_from = 0;  // known_until of the chunk before
    timeline::VirtualTime known_until = 0;
  };

  void hand_over_when_full();
  void hand_over();
  void render_chunks();
  void render(const Chunk& chunk);
  void stop();

  audio::AudioPath& path_;
  Chunk filling_;
  HandoffQueue<Chunk> chunks_;
  std::atomic<bool> sink_failed_ = false;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace korvus::output
