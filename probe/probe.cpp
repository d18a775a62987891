#include "probe/probe.h"

namespace korvus {
namespace {

// Card ports as offsets from the base port.
constexpr Port RESET_OFFSET = 0x06;        // DSP reset; write side of the latch
constexpr Port FM_INDEX_OFFSET = 0x08;     // FM register index (write), status (read)
constexpr Port FM_DATA_OFFSET = 0x09;      // FM register data
constexpr Port READ_DATA_OFFSET = 0x0A;    // DSP read data; read side of the latch
constexpr Port WRITE_OFFSET = 0x0C;        // DSP commands and data
constexpr Port READ_STATUS_OFFSET = 0x0E;  // DSP read-buffer status

// The base port is read afresh for every address, so a moved card moves all.
Port card_port(Port offset) { return sb_base_port + offset; }

constexpr uint8_t DATA_READY_BIT = 0x80;  // read status: a byte waits
constexpr int RESET_TRIES = 32;
constexpr int FM_DELAY_READS = 5;
constexpr int FM_WAIT_READS = 64;
constexpr uint8_t FM_STATUS_MASK = 0xE0;  // IRQ, timer 1 and timer 2 flags

constexpr uint8_t LATCH_FIRST = 0xC6;
constexpr uint8_t LATCH_SECOND = 0x39;
constexpr uint8_t RESET_ON = 0x01;
constexpr uint8_t DSP_READY_ANSWER = 0xAA;
constexpr uint8_t DSP_IDENTIFY = 0xE0;
constexpr uint8_t IDENTIFY_PROBE = 0xC6;
constexpr uint8_t IDENTIFY_ANSWER = 0x39;  // the complement of IDENTIFY_PROBE

// OPL2 registers and their values in the timer test.
constexpr uint8_t FM_TEST_REGISTER = 0x01;
constexpr uint8_t FM_TIMER1_PRESET = 0x02;
constexpr uint8_t FM_TIMER_CONTROL = 0x04;
constexpr uint8_t TIMERS_MASKED_STOPPED = 0x60;
constexpr uint8_t FLAGS_RESET = 0x80;
constexpr uint8_t PRESET_ONE_STEP = 0xFF;  // timer 1 overflows after one step
constexpr uint8_t START_TIMER1 = 0x21;     // timer 2 masked, timer 1 running
constexpr uint8_t IRQ_AND_TIMER1 = 0xC0;

constexpr uint16_t FOUND_AT_BASE = 1;
constexpr uint16_t FOUND_FM = 2;
constexpr uint16_t FOUND_DSP = 5;  // the DSP answered at the base port

bool latch_echoes(Hardware& hardware, uint8_t value) {
  hardware.out(card_port(RESET_OFFSET), value);
  hardware.out(card_port(READ_DATA_OFFSET), 0x00);
  return hardware.in(card_port(READ_DATA_OFFSET)) == value;
}

bool latch_test(Hardware& hardware) {
  return latch_echoes(hardware, LATCH_FIRST) && latch_echoes(hardware, LATCH_SECOND);
}

bool dsp_identifies(Hardware& hardware) {
  if (!dsp_write(hardware, card_port(WRITE_OFFSET), DSP_IDENTIFY)) return false;
  if (!dsp_write(hardware, card_port(WRITE_OFFSET), IDENTIFY_PROBE)) return false;
  return dsp_read(hardware) == IDENTIFY_ANSWER;
}

bool fm_timer_test(Hardware& hardware) {
  fm_write(hardware, FM_TEST_REGISTER, 0x00);
  fm_write(hardware, FM_TIMER_CONTROL, TIMERS_MASKED_STOPPED);
  fm_write(hardware, FM_TIMER_CONTROL, FLAGS_RESET);
  if (!fm_wait_status(hardware, 0x00)) return false;
  fm_write(hardware, FM_TIMER1_PRESET, PRESET_ONE_STEP);
  fm_write(hardware, FM_TIMER_CONTROL, START_TIMER1);
  if (!fm_wait_status(hardware, IRQ_AND_TIMER1)) return false;
  fm_write(hardware, FM_TIMER_CONTROL, TIMERS_MASKED_STOPPED);
  fm_write(hardware, FM_TIMER_CONTROL, FLAGS_RESET);
  return true;
}

}  // namespace

std::optional<uint8_t> dsp_read(Hardware& hardware) {
  for (int read = 0; read < DSP_WAIT_READS; ++read) {
    if ((hardware.in(card_port(READ_STATUS_OFFSET)) & DATA_READY_BIT) != 0) {
      return hardware.in(card_port(READ_DATA_OFFSET));
    }
  }
  return std::nullopt;
}

bool dsp_reset(Hardware& hardware) {
  hardware.out(card_port(RESET_OFFSET), RESET_ON);
  // The reset pulse lasts as long as counting the port's byte up to its wrap:
  // 256 - n steps, with no further port reads.
  uint8_t count = hardware.in(card_port(RESET_OFFSET));
  do {
    ++count;
  } while (count != 0);
  hardware.out(card_port(RESET_OFFSET), count);
  for (int attempt = 0; attempt < RESET_TRIES; ++attempt) {
    if (dsp_read(hardware) == DSP_READY_ANSWER) return true;
  }
  return false;
}

void fm_delay(Hardware& hardware) {
  for (int read = 0; read < FM_DELAY_READS; ++read) hardware.in(card_port(FM_INDEX_OFFSET));
}

void fm_write(Hardware& hardware, uint8_t reg, uint8_t value) {
  hardware.out(card_port(FM_INDEX_OFFSET), reg);
  fm_delay(hardware);
  hardware.out(card_port(FM_DATA_OFFSET), value);
  fm_delay(hardware);
}

bool fm_wait_status(Hardware& hardware, uint8_t expected) {
  for (int read = 0; read < FM_WAIT_READS; ++read) {
    uint8_t status = hardware.in(card_port(FM_INDEX_OFFSET));
    if ((status & FM_STATUS_MASK) == (expected & FM_STATUS_MASK)) return true;
  }
  return false;
}

uint16_t probe_sound_card(Hardware& hardware) {
  uint16_t result = 0;
  if (latch_test(hardware)) {
    result = FOUND_AT_BASE;
  } else if (dsp_reset(hardware) && dsp_identifies(hardware)) {
    result = FOUND_DSP;
  }
  if (fm_timer_test(hardware)) result += FOUND_FM;
  return result;
}

}  // namespace korvus
