// How much of the machine a render's extra threads would find free. A
// second or third thread pays only on a processor that nothing else wants:
// on a busy machine it adds its hand-over costs and gains no time, so a
// render takes them only while processors are idle.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvus::output {

struct CpuRoom {
  // The processors this process may keep busy (usable_cpus()).
  uint32_t usable = 1;
  // Tasks of the whole machine that are runnable now, the caller's own
  // thread not counted.
  uint32_t runnable_others = 0;

  // The processors idle beside the caller's own.
  uint32_t idle() const {
    const uint32_t busy = runnable_others + 1;
    return usable > busy ? usable - busy : 0;
  }
};

// The room as it is at this moment: the usable processors (the affinity
// mask and the control groups' limit) and the run queue's length (the
// fourth field of /proc/loadavg). Where the queue cannot be read, every
// usable processor counts as idle.
CpuRoom cpu_room_now();

// The runnable tasks in /proc/loadavg's text ("0.52 0.58 0.59 3/412 9921"),
// or nothing when it is not of that form.
std::optional<uint32_t> runnable_tasks(std::string_view loadavg);

// The threads for a long render: one for the virtual PC, and one more for
// each idle processor up to `at_most` (1 to 3). The third writes the file,
// and pays only where the writing is work of its own (encoding FLAC): a
// WAV's or an AIFF's samples are a copy, cheaper than the hand-over to a
// thread, so such a render takes at most two.
uint32_t render_threads_for(const CpuRoom& room, uint32_t at_most, bool writing_encodes);

}  // namespace korvus::output
