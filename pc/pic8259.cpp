#include "pc/pic8259.h"

namespace korvus::pc {

namespace {

// Command word kinds on port 20h, by bits 4 and 3.
constexpr uint8_t INIT_BIT = 0x10;
constexpr uint8_t OCW3_BIT = 0x08;
// OCW3: bit 1 selects the register to read, bit 0 which one.
constexpr uint8_t READ_REGISTER = 0x02;
constexpr uint8_t READ_IN_SERVICE = 0x01;
// OCW2: bits 7 to 5 give the command, bits 2 to 0 the line.
constexpr uint8_t SPECIFIC_EOI = 0x60;
constexpr uint8_t COMMAND_BITS = 0xE0;
constexpr uint8_t LINE_BITS = 0x07;

}  // namespace

void Pic8259::write_other_command(uint8_t value) {
  if ((value & INIT_BIT) != 0) return;
  if ((value & OCW3_BIT) != 0) {
    if ((value & READ_REGISTER) != 0) read_in_service_ = (value & READ_IN_SERVICE) != 0;
    return;
  }
  switch (value & COMMAND_BITS) {
    case NON_SPECIFIC_EOI:  // with other line bits set
      in_service_ &= in_service_ - 1;
      break;
    case SPECIFIC_EOI:
      in_service_ &= ~bit(value & LINE_BITS);
      break;
    default:
      break;  // rotation and priority commands: the PC keeps fixed priority
  }
}

}  // namespace korvus::pc
