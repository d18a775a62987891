// Small test doubles for the board's tests: a sink that keeps every device
// change, and interrupt handlers that record when they ran.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/virtual_pc.h"
#include "timeline/device_sink.h"

namespace korvus::pc::testing {

inline constexpr timeline::VirtualTime clocks(uint64_t count) {
  return count * timeline::UNITS_PER_CLOCK;
}

struct CapturingSink final : timeline::DeviceSink {
  void deliver(std::span<const timeline::LevelChange> speaker_changes,
               std::span<const timeline::LevelChange> dac_changes,
               timeline::VirtualTime known_until) override {
    speaker.insert(speaker.end(), speaker_changes.begin(), speaker_changes.end());
    dac.insert(dac.end(), dac_changes.begin(), dac_changes.end());
    known = known_until;
  }
  std::vector<timeline::LevelChange> speaker;
  std::vector<timeline::LevelChange> dac;
  timeline::VirtualTime known = 0;
};

// A handler that notes the time of every call and, unless told otherwise,
// ends the interrupt through port 20h as the system's handlers do.
struct Recorder {
  explicit Recorder(VirtualPc& pc_in, bool end_interrupt_in = true)
      : pc(pc_in), end_interrupt(end_interrupt_in) {}

  InterruptVector vector() { return {&Recorder::on_interrupt, this}; }
  static void on_interrupt(void* context) {
    auto& self = *static_cast<Recorder*>(context);
    self.times.push_back(self.pc.now());
    self.interrupts_were_enabled.push_back(self.pc.interrupts_enabled());
    if (self.end_interrupt) self.pc.out(0x20, 0x20);
  }

  VirtualPc& pc;
  bool end_interrupt = true;
  std::vector<timeline::VirtualTime> times;
  std::vector<bool> interrupts_were_enabled;
};

// Waits until `count` calls are recorded or `limit` passes.
inline void wait_for_calls(VirtualPc& pc, const Recorder& recorder, size_t count,
                           timeline::VirtualTime limit) {
  while (recorder.times.size() < count && pc.now() < limit) pc.wait_for_interrupt();
}

}  // namespace korvus::pc::testing
