// The keyboard and its controller: every host key is a press and then a
// release, each an event that raises the keyboard interrupt. The controller
// holds one event until the BIOS handler takes it; the next event can come
// only after that, as on a PC, so that close events are never lost.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "timeline/virtual_time.h"

namespace korvus::pc {

// How long a host key stays down: its release follows the press by this.
inline constexpr timeline::VirtualTime KEY_HOLD_UNITS = timeline::UNITS_PER_SECOND / 20;

struct KeyEvent {
  timeline::VirtualTime time = 0;
  uint8_t character = 0;  // KEY_NO_CHARACTER for keys without one
  bool release = false;
};

class Keyboard {
 public:
  // A press at `at` and its release KEY_HOLD_UNITS later.
  void schedule(timeline::VirtualTime at, uint8_t character);

  // When the next event can raise the interrupt, or NEVER while the
  // controller still holds one or none is waiting.
  timeline::VirtualTime next_event_time() const { return next_event_time_; }
  // Moves the next event into the controller if it is due: true when that
  // raises the interrupt.
  bool raise_due(timeline::VirtualTime now) {
    if (next_event_time_ > now) return false;
    held_ = queue_.front();
    queue_.pop_front();
    next_event_time_ = timeline::NEVER;
    return true;
  }
  // The BIOS handler's read: the event held, which frees the controller.
  std::optional<KeyEvent> take();

 private:
  void insert(KeyEvent event);
  void update_next_event_time() {
    next_event_time_ = held_ || queue_.empty() ? timeline::NEVER : queue_.front().time;
  }

  std::deque<KeyEvent> queue_;  // in time order
  std::optional<KeyEvent> held_;
  // Kept up to date, since the board asks on every wait.
  timeline::VirtualTime next_event_time_ = timeline::NEVER;
};

}  // namespace korvus::pc
