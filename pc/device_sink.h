// The seam between the virtual PC and the audio path: the speaker input and
// the DAC level as piecewise-constant signals, handed over as timelines of
// changes at exact virtual times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pc/virtual_time.h"

namespace korvus::pc {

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
  explicit LevelTimeline(uint8_t initial_level) : level_(initial_level) {}

  void change(VirtualTime time, uint8_t level) {
    if (level == level_) return;
    level_ = level;
    changes_.push_back({time, level});
  }
  uint8_t level() const { return level_; }
  std::span<const LevelChange> changes() const { return changes_; }
  void clear() { changes_.clear(); }

 private:
  uint8_t level_;
  std::vector<LevelChange> changes_;
};

class DeviceSink {
 public:
  virtual ~DeviceSink() = default;
  // Receives every change since the previous call, in time order, and the
  // time up to which both signals are now known. May block to pace a live run.
  virtual void deliver(std::span<const LevelChange> speaker, std::span<const LevelChange> dac,
                       VirtualTime known_until) = 0;
};

// A key from the host: ESC alone is 1Bh; other keys carry their character.
// Keys without a character (arrows, function keys) come as KEY_NO_CHARACTER.
inline constexpr uint8_t KEY_ESC = 0x1B;
inline constexpr uint8_t KEY_NO_CHARACTER = 0x00;

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A key pressed since the last poll, without waiting.
  virtual std::optional<uint8_t> poll_key() = 0;
};

}  // namespace korvus::pc
