#include "pc/keyboard.h"

#include <algorithm>

namespace korvus::pc {

void Keyboard::schedule(timeline::VirtualTime at, uint8_t character) {
  insert({.time = at, .character = character, .release = false});
  insert({.time = at + KEY_HOLD_UNITS, .character = character, .release = true});
  update_next_event_time();
}

std::optional<KeyEvent> Keyboard::take() {
  std::optional<KeyEvent> event = std::exchange(held_, std::nullopt);
  update_next_event_time();
  return event;
}

// Events at the same time keep the order in which they were scheduled.
void Keyboard::insert(KeyEvent event) {
  const auto later = std::upper_bound(
      queue_.begin(), queue_.end(), event.time,
      [](timeline::VirtualTime time, const KeyEvent& queued) { return time < queued.time; });
  queue_.insert(later, event);
}

}  // namespace korvus::pc
