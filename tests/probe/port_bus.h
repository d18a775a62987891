// A Hardware with ports only, for devices that the probe talks to.
#pragma once

#include <cstdint>

#include "platform/hardware.h"

namespace korvus::testing {

class PortBus : public Hardware {
 public:
  void disable_interrupts() override { interrupts_enabled_ = false; }
  void enable_interrupts() override { interrupts_enabled_ = true; }
  bool interrupts_enabled() const override { return interrupts_enabled_; }
  void restore_interrupts(bool enabled) override { interrupts_enabled_ = enabled; }
  uint16_t bios_tick_count() const override { return 0; }
  void set_bios_tick_count(uint16_t) override {}
  bool push_sp_keeps_value() override { return true; }
  void wait_for_interrupt() override {}

 private:
  bool interrupts_enabled_ = true;
};

}  // namespace korvus::testing
