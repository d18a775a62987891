// The speaker input and the DAC level as piecewise-constant signals: the
// changes of a level at exact virtual times, gathered into timelines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "timeline/virtual_time.h"

namespace korvus::timeline {

struct LevelChange {
  VirtualTime time = 0;
  uint8_t level = 0;
};

// The speaker input is 0 or 1. The DAC level is what the card puts out:
// 128 is silence (the output is off or has not been set), 0 to 255 the DAC.
inline constexpr uint8_t DAC_SILENT_LEVEL = 128;

// A growing list of level changes; a change to the level already held is
// dropped, so consumers see real edges only.
class LevelTimeline {
 public:
  explicit LevelTimeline(uint8_t initial_level) : level_(initial_level), changes_(FIRST_CAPACITY) {
    restart();
  }
  // The slots point into changes_, which a copy would not share and a move
  // takes along.
  LevelTimeline(const LevelTimeline&) = delete;
  LevelTimeline& operator=(const LevelTimeline&) = delete;
  LevelTimeline(LevelTimeline&&) = default;
  LevelTimeline& operator=(LevelTimeline&&) = default;

  // Inline, since every speaker edge comes through here, and without a
  // branch on whether the level changes: for the speaker that depends on
  // the pulse widths, which are data. The slot is written either way and
  // kept only for an edge. Two slots are always free, so growing comes
  // last, as a tail call that leaves the callers' registers alone.
  void change(VirtualTime time, uint8_t level) {
    LevelChange* const slot = next_;
    next_ = slot + (level != level_);
    level_ = level;
    slot->time = time;
    // The byte store last: a char type may alias every field before it.
    slot->level = level;
    if (next_ > last_free_) [[unlikely]]
      grow();
  }
  // change(first_time, first_level), then change(second_time, second_level),
  // with one look at the room: a speaker pulse's two edges.
  [[gnu::always_inline]] void change_twice(VirtualTime first_time, uint8_t first_level,
                                           VirtualTime second_time, uint8_t second_level) {
    LevelChange* const first = next_;
    LevelChange* const second = first + (first_level != level_);
    LevelChange* const next = second + (second_level != first_level);
    next_ = next;
    level_ = second_level;
    first->time = first_time;
    second->time = second_time;
    first->level = first_level;
    second->level = second_level;
    if (next > last_free_) [[unlikely]]
      grow();
  }
  uint8_t level() const { return static_cast<uint8_t>(level_); }
  std::span<const LevelChange> changes() const { return {changes_.data(), size()}; }
  // Keeps the room, so that a run settles without allocating.
  void clear() { next_ = changes_.data(); }
  // Hands the changes over without copying them: `storage` gets the
  // timeline's slots, the changes in the first of them (the count is
  // returned), and the timeline goes on, empty, in storage's old slots.
  std::size_t swap_out(std::vector<LevelChange>& storage) {
    const std::size_t count = size();
    if (storage.size() < FIRST_CAPACITY) storage.resize(FIRST_CAPACITY);
    changes_.swap(storage);
    restart();
    return count;
  }

 private:
  static constexpr std::size_t FIRST_CAPACITY = 1024;
  static constexpr std::size_t FREE_SLOTS = 2;

  std::size_t size() const { return static_cast<std::size_t>(next_ - changes_.data()); }
  // Empty, in the slots that changes_ holds now.
  void restart() {
    next_ = changes_.data();
    last_free_ = changes_.data() + changes_.size() - FREE_SLOTS;
  }
  [[gnu::noinline]] void grow() {
    const std::size_t count = size();
    changes_.resize(changes_.size() * 2);
    restart();
    next_ += count;
  }

  // Wider than a byte: stores through a char type make the compiler reload
  // every other field after them.
  uint32_t level_;
  // The slots before next_ hold the changes and the rest is room; next_
  // never passes last_free_, so that FREE_SLOTS slots are always free.
  std::vector<LevelChange> changes_;
  LevelChange* next_ = nullptr;
  LevelChange* last_free_ = nullptr;
};

}  // namespace korvus::timeline
