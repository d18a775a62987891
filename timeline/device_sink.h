// The seam between the virtual PC and the audio path: the virtual PC hands
// the speaker input and the DAC level over as timelines of changes at exact
// virtual times, and a device sink takes them.
#pragma once

#include <span>

#include "timeline/level_timeline.h"
#include "timeline/virtual_time.h"

namespace korvus::timeline {

class DeviceSink {
 public:
  virtual ~DeviceSink() = default;
  // Receives every change since the previous call, in time order, and the
  // time up to which both signals are now known. May block to pace a live run.
  virtual void deliver(std::span<const LevelChange> speaker, std::span<const LevelChange> dac,
                       VirtualTime known_until) = 0;
  // The same for the timelines themselves, which are cleared after: a sink
  // that keeps the changes may take their storage instead of copying them.
  virtual void deliver_timelines(LevelTimeline& speaker, LevelTimeline& dac,
                                 VirtualTime known_until) {
    deliver(speaker.changes(), dac.changes(), known_until);
  }
};

}  // namespace korvus::timeline
