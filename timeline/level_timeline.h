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
  explicit LevelTimeline(uint8_t initial_level)
      : level_(initial_level), changes_(FIRST_CAPACITY), capacity_(FIRST_CAPACITY) {}

  // Inline, since every speaker edge comes through here, and without a
  // branch on whether the level changes: for the speaker that depends on
  // the pulse widths, which are data. The slot is written either way and
  // kept only for an edge. Two slots are always free, so growing comes
  // last, as a tail call that leaves the callers' registers alone.
  void change(VirtualTime time, uint8_t level) {
    const std::size_t size = size_;
    const std::size_t next = size + (level != level_);
    size_ = next;
    level_ = level;
    LevelChange& slot = changes_[size];
    slot.time = time;
    // The byte store last: a char type may alias every field before it.
    slot.level = level;
    if (next + FREE_SLOTS > capacity_) [[unlikely]]
      grow();
  }
  // change(first_time, first_level), then change(second_time, second_level),
  // with one look at the room: a speaker pulse's two edges.
  [[gnu::always_inline]] void change_twice(VirtualTime first_time, uint8_t first_level,
                                           VirtualTime second_time, uint8_t second_level) {
    const std::size_t size = size_;
    const std::size_t middle = size + (first_level != level_);
    const std::size_t next = middle + (second_level != first_level);
    size_ = next;
    level_ = second_level;
    LevelChange* const slots = changes_.data();
    slots[size].time = first_time;
    slots[middle].time = second_time;
    slots[size].level = first_level;
    slots[middle].level = second_level;
    if (next + FREE_SLOTS > capacity_) [[unlikely]]
      grow();
  }
  uint8_t level() const { return static_cast<uint8_t>(level_); }
  std::span<const LevelChange> changes() const { return {changes_.data(), size_}; }
  // Keeps the room, so that a run settles without allocating.
  void clear() { size_ = 0; }
  // Hands the changes over without copying them: `storage` gets the
  // timeline's slots, the changes in the first of them (the count is
  // returned), and the timeline goes on, empty, in storage's old slots.
  std::size_t swap_out(std::vector<LevelChange>& storage) {
    if (storage.size() < FIRST_CAPACITY) storage.resize(FIRST_CAPACITY);
    changes_.swap(storage);
    capacity_ = changes_.size();
    const std::size_t count = size_;
    size_ = 0;
    return count;
  }

 private:
  static constexpr std::size_t FIRST_CAPACITY = 1024;
  static constexpr std::size_t FREE_SLOTS = 2;

  [[gnu::noinline]] void grow() {
    capacity_ *= 2;
    changes_.resize(capacity_);
  }

  // Wider than a byte: stores through a char type make the compiler reload
  // every other field after them.
  uint32_t level_;
  // The first size_ slots hold the changes; the rest is room.
  std::vector<LevelChange> changes_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

}  // namespace korvus::timeline
