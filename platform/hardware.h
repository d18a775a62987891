// The PC hardware as the player's code sees it: 8-bit ports, the interrupt
// flag, the BIOS time-of-day word, the processor check and the wait for the
// next interrupt. The virtual PC implements it; tests replace it.
#pragma once

#include <cstdint>

namespace korvus {

// The timer's input clock in counts per second, used for all rate arithmetic.
inline constexpr uint32_t TIMER_CLOCK_HZ = 1193184;

using Port = uint16_t;

// The 8259's command that ends the interrupt in service, whichever it is:
// what the tick handlers and the BIOS's handlers send at their end.
inline constexpr uint8_t NON_SPECIFIC_EOI = 0x20;

class Hardware {
 public:
  virtual ~Hardware() = default;

  // Reads one byte from an I/O port.
  virtual uint8_t in(Port port) = 0;
  // Writes one byte to an I/O port.
  virtual void out(Port port, uint8_t value) = 0;
  // Writes two bytes to one port, first then second, one access each: the
  // two bytes of a count, say.
  virtual void out_pair(Port port, uint8_t first, uint8_t second) {
    out(port, first);
    out(port, second);
  }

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
};

// Disables interrupts for its lifetime and then puts the caller's flag back.
// H is the hardware's type as the caller knows it, so that a caller that
// knows the concrete type (the play loop made for it) calls it directly.
template <typename H = Hardware>
class InterruptsDisabled {
 public:
  explicit InterruptsDisabled(H& hardware)
      : hardware_(hardware), were_enabled_(hardware.interrupts_enabled()) {
    hardware_.disable_interrupts();
  }
  ~InterruptsDisabled() { hardware_.restore_interrupts(were_enabled_); }
  InterruptsDisabled(const InterruptsDisabled&) = delete;
  InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

 private:
  H& hardware_;
  bool were_enabled_;
};

}  // namespace korvus
