#include "playback/checkpoints.h"

#include <algorithm>
#include <utility>

namespace korvus::playback {

namespace {

bool before(const Checkpoint& checkpoint, uint64_t position) {
  return checkpoint.position < position;
}

}  // namespace

void Checkpoints::keep(Checkpoint checkpoint) {
  const uint64_t position = checkpoint.position;
  const uint64_t cell = position / interval_;
  next_ = following(position);
  // A stretch played again after a seek back has its copy already.
  const auto at = std::lower_bound(kept_.begin(), kept_.end(), cell * interval_, before);
  if (at != kept_.end() && at->position / interval_ == cell) return;
  kept_.insert(at, std::move(checkpoint));
  if (kept_.size() <= MAX_CHECKPOINTS) return;
  // The first copy of every doubled interval stays.
  interval_ *= 2;
  std::vector<Checkpoint> thinned;
  thinned.reserve(MAX_CHECKPOINTS);
  for (Checkpoint& kept : kept_) {
    if (thinned.empty() || thinned.back().position / interval_ != kept.position / interval_) {
      thinned.push_back(std::move(kept));
    }
  }
  kept_ = std::move(thinned);
  next_ = following(position);
}

const Checkpoint* Checkpoints::at_or_before(uint64_t sample) const {
  const auto after = std::upper_bound(
      kept_.begin(), kept_.end(), sample,
      [](uint64_t value, const Checkpoint& kept) { return value < kept.position; });
  return after == kept_.begin() ? nullptr : &*std::prev(after);
}

}  // namespace korvus::playback
