#include "audio/render_pipeline.h"

#include <utility>

namespace korvus::audio {

namespace {

// A chunk goes over once it holds this many changes (about a second of
// speaker sound) or this much virtual time: large enough that handing over
// costs nothing against rendering it, small enough to keep memory low.
constexpr size_t CHUNK_CHANGES = 1 << 15;
constexpr pc::VirtualTime CHUNK_UNITS = pc::UNITS_PER_SECOND;
// Chunks handed over and not yet rendered, at most.
constexpr size_t CHUNKS_AHEAD = 4;

}  // namespace

RenderPipeline::RenderPipeline(AudioPath& path) : path_(path) {
  filling_.speaker.reserve(CHUNK_CHANGES);
  filling_.dac.reserve(CHUNK_CHANGES);
  thread_ = std::thread([this] { render_chunks(); });
}

RenderPipeline::~RenderPipeline() { stop(); }

void RenderPipeline::deliver(std::span<const pc::LevelChange> speaker,
                             std::span<const pc::LevelChange> dac, pc::VirtualTime known_until) {
  if (finished_) return;
  filling_.speaker.insert(filling_.speaker.end(), speaker.begin(), speaker.end());
  filling_.dac.insert(filling_.dac.end(), dac.begin(), dac.end());
  filling_.known_until = known_until;
  if (filling_.speaker.size() + filling_.dac.size() >= CHUNK_CHANGES ||
      known_until - filling_.first_known >= CHUNK_UNITS) {
    hand_over();
  }
}

void RenderPipeline::finish(pc::VirtualTime end) {
  if (finished_) return;
  hand_over();
  stop();
  path_.finish(end);
  sink_failed_ = path_.sink_failed();
}

void RenderPipeline::hand_over() {
  const pc::VirtualTime known_until = filling_.known_until;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ready_.size() < CHUNKS_AHEAD; });
  ready_.push_back(std::move(filling_));
  if (spare_.empty()) {
    filling_ = Chunk{};
  } else {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
  filling_.speaker.clear();
  filling_.dac.clear();
  filling_.known_until = known_until;
  filling_.first_known = known_until;
}

void RenderPipeline::render_chunks() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return closing_ || !ready_.empty(); });
    if (ready_.empty()) return;
    Chunk chunk = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    path_.deliver(chunk.speaker, chunk.dac, chunk.known_until);
    if (path_.sink_failed()) sink_failed_ = true;
    lock.lock();
    spare_.push_back(std::move(chunk));
  }
}

// Renders what was handed over before closing, then joins.
void RenderPipeline::stop() {
  finished_ = true;
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace korvus::audio
