/*
 * Weighs the usable processors against the tasks now runnable, and turns the idle remainder into a
 * thread count for a render.
 */
#include "output/cpu_room.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "output/usable_cpus.h"

namespace korvus::output {

std::optional<uint32_t> runnable_tasks(std::string_view loadavg) {
  // Three averages, then "runnable/all".
  size_t start = 0;
  // Each pass steps past one space: in "0.52 0.58 0.59 3/412 9921", start ends on the 3.
  for (int field = 0; field < 3; ++field) {
    start = loadavg.find(' ', start);
    if (start == std::string_view::npos) return std::nullopt;
    ++start;
  }
  uint32_t runnable = 0;
  const char* const end = loadavg.data() + loadavg.size();
  const auto [after, error] = std::from_chars(loadavg.data() + start, end, runnable);
  if (error != std::errc{} || after == end || *after != '/') return std::nullopt;
  return runnable;
}

CpuRoom cpu_room_now() {
  CpuRoom room;
  room.usable = usable_cpus().count;
  std::ifstream file("/proc/loadavg");
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The caller is running, so it is one of the runnable tasks.
  if (const auto runnable = runnable_tasks(text); runnable && *runnable > 0) {
    // Without the test for zero, this unsigned subtraction would wrap.
    room.runnable_others = *runnable - 1;
  }
  return room;
}

uint32_t render_threads_for(const CpuRoom& room, uint32_t at_most, bool writing_encodes) {
  // An at_most of 0 is raised to 1. With 4 usable and 1 other task, 2 are idle, giving 3 threads
  // when encoding and 2 otherwise.
  const uint32_t limit = std::clamp(at_most, 1u, writing_encodes ? 3u : 2u);
  return std::min(limit, 1 + room.idle());
}

}  // namespace korvus::output
