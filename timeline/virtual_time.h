// Virtual time: 64-bit integer units of 1/1000 timer clock since the run
// began, fine enough for bus cycles.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/hardware.h"

namespace korvus::timeline {

using VirtualTime = uint64_t;

inline constexpr VirtualTime UNITS_PER_CLOCK = 1000;
inline constexpr VirtualTime UNITS_PER_SECOND = VirtualTime{TIMER_CLOCK_HZ} * UNITS_PER_CLOCK;
// One I/O access on the ISA bus, about 1.5 us (1.79 timer clocks).
inline constexpr VirtualTime BUS_CYCLE_UNITS = 1790;

// The time of an event that never comes.
inline constexpr VirtualTime NEVER = std::numeric_limits<VirtualTime>::max();

constexpr uint64_t whole_clocks(VirtualTime time) { return time / UNITS_PER_CLOCK; }

}  // namespace korvus::timeline
