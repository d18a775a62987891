// The 8259 interrupt controller as the PC's BIOS sets it up: edge-triggered
// request latches, a mask register, an in-service bit per line with fixed
// priority (line 0 highest), and end-of-interrupt commands. A plain chip
// without time: it only decides which request may pass.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/hardware.h"

namespace korvus::pc {

class Pic8259 {
 public:
  static constexpr int LINES = 8;
  static constexpr int NO_LINE = -1;

  // An edge on the line: its request latch is set. Several edges before the
  // request is taken are one request.
  void request(int line) { requests_ |= bit(line); }

  // The line whose request would interrupt the processor now: the highest
  // unmasked request above every line in service, or NO_LINE.
  int deliverable() const {
    const uint32_t pending = requests_ & ~mask_;
    if (pending == 0) return NO_LINE;
    const int line = std::countr_zero(pending);
    return std::countr_zero(in_service_) <= line ? NO_LINE : line;
  }
  // Whether a request on the line could pass as mask and in-service bits
  // stand now.
  bool could_pass(int line) const {
    return (mask_ & bit(line)) == 0 && (in_service_ & ((bit(line) << 1) - 1)) == 0;
  }
  // Whether no request waits, no line is in service and the line is
  // unmasked, so that a request on it would pass at once: how every timer
  // tick finds the controller.
  bool idle_and_open(int line) const {
    return (requests_ | in_service_ | (mask_ & bit(line))) == 0;
  }
  // The processor takes the request: the line goes in service.
  void acknowledge(int line) {
    requests_ &= ~bit(line);
    in_service_ |= bit(line);
  }
  // The same for a request taken as it comes, while idle_and_open(line):
  // nothing is latched, and the line is then the only one in service.
  void acknowledge_at_once(int line) { in_service_ = bit(line); }

  // Port 20h: end-of-interrupt commands and the choice of register that a
  // read of 20h returns. Initialisation words are not taken: nothing in the
  // system sets the controller up again.
  void write_command(uint8_t value) {
    // The end of every tick, inline; x & (x - 1) clears the lowest set bit,
    // which is the highest-priority line in service.
    if (value == NON_SPECIFIC_EOI) {
      in_service_ &= in_service_ - 1;
      return;
    }
    write_other_command(value);
  }
  // Port 21h.
  void write_mask(uint8_t value) { mask_ = value; }
  // Port 20h: the request or the in-service register.
  uint8_t read_command() const {
    return static_cast<uint8_t>(read_in_service_ ? in_service_ : requests_);
  }

  uint8_t mask() const { return static_cast<uint8_t>(mask_); }
  uint8_t requests() const { return static_cast<uint8_t>(requests_); }
  uint8_t in_service() const { return static_cast<uint8_t>(in_service_); }

 private:
  void write_other_command(uint8_t value);
  static constexpr uint32_t bit(int line) { return 1u << line; }

  // Eight lines each, held wider than a byte: stores through a char type
  // would make the compiler reload every other field after them.
  uint32_t requests_ = 0;
  uint32_t in_service_ = 0;
  uint32_t mask_ = 0;
  bool read_in_service_ = false;
};

}  // namespace korvus::pc
