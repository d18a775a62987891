#include "output/render_pipeline.h"

#include <algorithm>
#include <utility>

namespace korvus::output {

namespace {

// A chunk goes over once it holds this many changes or this much virtual
// time: large enough that handing over costs nothing against rendering it,
// small enough to keep memory low.
constexpr size_t CHUNK_CHANGES = 1 << 15;
constexpr timeline::VirtualTime CHUNK_UNITS = timeline::UNITS_PER_SECOND / 4;
// Chunks handed over and not yet rendered, at most, and how many a thread
// that has had to wait is woken for: the render thread, mostly the faster,
// then renders four chunks a wake-up rather than one.
constexpr size_t CHUNKS_AHEAD = 8;
constexpr size_t CHUNKS_A_WAKE_UP = 4;
// The render thread delivers a chunk to the path in slices of this much
// time, as the virtual PC does in one thread, so that the renderer's
// buffers stay small enough for the cache.
constexpr timeline::VirtualTime SLICE_UNITS = timeline::UNITS_PER_SECOND / 25;

// Appends the changes after the first `count` slots.
void append(std::vector<timeline::LevelChange>& slots, size_t& count,
            std::span<const timeline::LevelChange> changes) {
  if (slots.size() < count + changes.size()) slots.resize(count + changes.size());
  std::copy(changes.begin(), changes.end(), slots.begin() + ptrdiff_t(count));
  count += changes.size();
}

// The changes from `from` on that come before `time`.
std::span<const timeline::LevelChange> take_before(const std::vector<timeline::LevelChange>& slots,
                                                   size_t count, size_t& from,
                                                   timeline::VirtualTime time) {
  const auto first = slots.begin() + ptrdiff_t(from);
  const auto end =
      std::partition_point(first, slots.begin() + ptrdiff_t(count),
                           [time](const timeline::LevelChange& c) { return c.time < time; });
  const std::span<const timeline::LevelChange> taken(slots.data() + from, size_t(end - first));
  from = size_t(end - slots.begin());
  return taken;
}

}  // namespace

RenderPipeline::RenderPipeline(audio::AudioPath& path)
    : path_(path), chunks_(CHUNKS_AHEAD, CHUNKS_A_WAKE_UP) {
  thread_ = std::thread([this] { render_chunks(); });
}

RenderPipeline::~RenderPipeline() { stop(); }

void RenderPipeline::deliver(std::span<const timeline::LevelChange> speaker,
                             std::span<const timeline::LevelChange> dac,
                             timeline::VirtualTime known_until) {
  if (finished_) return;
  append(filling_.speaker, filling_.speaker_count, speaker);
  append(filling_.dac, filling_.dac_count, dac);
  filling_.known_until = known_until;
  hand_over_when_full();
}

void RenderPipeline::deliver_timelines(timeline::LevelTimeline& speaker,
                                       timeline::LevelTimeline& dac,
                                       timeline::VirtualTime known_until) {
  if (finished_ || filling_.speaker_count + filling_.dac_count > 0) {
    deliver(speaker.changes(), dac.changes(), known_until);
    return;
  }
  filling_.speaker_count = speaker.swap_out(filling_.speaker);
  filling_.dac_count = dac.swap_out(filling_.dac);
  filling_.known_until = known_until;
  hand_over_when_full();
}

void RenderPipeline::finish(timeline::VirtualTime end) {
  if (finished_) return;
  hand_over();
  stop();
  path_.finish(end);
  sink_failed_ = path_.sink_failed();
}

void RenderPipeline::hand_over_when_full() {
  if (filling_.speaker_count + filling_.dac_count >= CHUNK_CHANGES ||
      filling_.known_until - filling_.known_from >= CHUNK_UNITS) {
    hand_over();
  }
}

void RenderPipeline::hand_over() {
  const timeline::VirtualTime known_until = filling_.known_until;
  filling_ = chunks_.push(std::move(filling_));
  filling_.speaker_count = 0;
  filling_.dac_count = 0;
  filling_.known_from = known_until;
  filling_.known_until = known_until;
}

void RenderPipeline::render_chunks() {
  while (std::optional<Chunk> chunk = chunks_.pop()) {
    render(*chunk);
    if (path_.sink_failed()) sink_failed_ = true;
    chunks_.give_back(std::move(*chunk));
  }
}

void RenderPipeline::render(const Chunk& chunk) {
  size_t speaker = 0;
  size_t dac = 0;
  for (timeline::VirtualTime slice_end = chunk.known_from + SLICE_UNITS;
       slice_end < chunk.known_until; slice_end += SLICE_UNITS) {
    const auto speaker_part = take_before(chunk.speaker, chunk.speaker_count, speaker, slice_end);
    const auto dac_part = take_before(chunk.dac, chunk.dac_count, dac, slice_end);
    path_.deliver(speaker_part, dac_part, slice_end);
  }
  path_.deliver(std::span(chunk.speaker.data() + speaker, chunk.speaker_count - speaker),
                std::span(chunk.dac.data() + dac, chunk.dac_count - dac), chunk.known_until);
}

// Renders what was handed over before closing, then joins.
void RenderPipeline::stop() {
  finished_ = true;
  if (!thread_.joinable()) return;
  chunks_.close();
  thread_.join();
}

}  // namespace korvus::output
