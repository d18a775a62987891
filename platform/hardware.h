// The PC hardware as the player's code sees it: 8-bit ports, the interrupt
// flag, the BIOS time-of-day word, the processor check and the wait for the
// next interrupt. The virtual PC implements it; tests replace it.
#pragma once

#include <cstdint>

namespace korvus {

// The timer's input clock in counts per second, used for all rate arithmetic.
inline constexpr uint32_t TIMER_CLOCK_HZ = 1193184;

using Port = uint16_t;

class Hardware {
 public:
  virtual ~Hardware() = default;

  // Reads one byte from an I/O port.
  virtual uint8_t in(Port port) = 0;
  // Writes one byte to an I/O port.
  virtual void out(Port port, uint8_t value) = 0;

  virtual void disable_interrupts() = 0;
  virtual void enable_interrupts() = 0;
  // The interrupt flag as it is now, for restore_interrupts() to put back.
  virtual bool interrupts_enabled() const = 0;
  virtual void restore_interrupts(bool enabled) = 0;

  // The BIOS time-of-day word at 0040:006Ch.
  virtual uint16_t bios_tick_count() const = 0;
  virtual void set_bios_tick_count(uint16_t count) = 0;

  // Pushes SP and pops it back: true when the popped value equals SP after
  // the pop, as on an 80286 or later.
  virtual bool push_sp_keeps_value() = 0;

  // Lets time run to the next due event and delivers every interrupt that is
  // due and allowed there. The only place where interrupt handlers run.
  virtual void wait_for_interrupt() = 0;

  // The interrupt flag as a plain bool, or nullptr when the implementation
  // has not given one.
  bool* plain_interrupt_flag() const { return plain_flag_; }

 protected:
  // For an implementation whose four flag calls only read and write this
  // bool: InterruptsDisabled, which the play loop runs once per byte played,
  // then works on it without the calls.
  void set_plain_interrupt_flag(bool* flag) { plain_flag_ = flag; }

 private:
  bool* plain_flag_ = nullptr;
};

// Disables interrupts for its lifetime and then puts the caller's flag back.
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(Hardware& hardware)
      : hardware_(hardware), flag_(hardware.plain_interrupt_flag()) {
    if (flag_ != nullptr) {
      were_enabled_ = *flag_;
      *flag_ = false;
      return;
    }
    were_enabled_ = hardware_.interrupts_enabled();
    hardware_.disable_interrupts();
  }
  ~InterruptsDisabled() {
    if (flag_ != nullptr) {
      *flag_ = were_enabled_;
      return;
    }
    hardware_.restore_interrupts(were_enabled_);
  }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  Hardware& hardware_;
  bool* flag_;
  bool were_enabled_ = false;
};

}  // namespace korvus
