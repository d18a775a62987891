// What a run shows a person while it plays live.
#pragma once

#include <cstdint>

namespace korvus::playback {

// A line that shows a live run's progress to a person.
class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;
  // Called after every batch of live sound; level is the peak since the
  // last call, 0 to 1.
  virtual void show(uint32_t elapsed_seconds, uint32_t total_seconds, float level) = 0;
  // The run is ending: any message comes after, on a line of its own.
  virtual void erase() = 0;
};

}  // namespace korvus::playback
