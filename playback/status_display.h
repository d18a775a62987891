// What a run shows a person while it plays live.
#pragma once

#include "playback/transport.h"

namespace korvus::playback {

// A line that shows a live run's progress to a person.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // Called after every batch of live sound, and a few times a second while
  // paused.
  virtual void show(const PlaybackState& state) = 0;
  // The run is ending: any message comes after, on a line of its own.
  virtual void erase() = 0;
};

}  // namespace korvus::playback
