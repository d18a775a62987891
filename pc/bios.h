// The virtual PC's own small BIOS: the time of day at 0040:006Ch, kept by
// the timer handler on vector 8, and the keyboard buffer, filled by the
// keyboard handler on vector 9. Its handlers reach the chips directly, so
// their accesses are neither logged nor timed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/keyboard.h"
#include "pc/pic8259.h"
#include "platform/dos.h"

namespace korvus::pc {

class Bios {
 public:
  Bios(Pic8259& pic, Keyboard& keyboard) : pic_(pic), keyboard_(keyboard) {}
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // The handler values for vectors 8 and 9.
  InterruptVector timer_vector() { return {&Bios::on_timer, this}; }
  InterruptVector keyboard_vector() { return {&Bios::on_keyboard, this}; }

  // The time-of-day word at 0040:006Ch.
  uint16_t tick_count() const { return tick_count_; }
  void set_tick_count(uint16_t count) { tick_count_ = count; }

  // The oldest character in the keyboard buffer, or KEY_NO_CHARACTER when
  // the buffer is empty.
  uint8_t take_character();

  // The time of day and the keyboard buffer, for a run's checkpoint.
  struct State;
  State state() const;
  void restore(const State& state);

 private:
  // The BIOS's ring of 16 slots, one kept free to tell full from empty.
  static constexpr std::size_t KEY_BUFFER_SLOTS = 16;

  static void on_timer(void* bios);
  static void on_keyboard(void* bios);
  void put_character(uint8_t character);

  Pic8259& pic_;
  Keyboard& keyboard_;
  uint16_t tick_count_ = 0;
  std::array<uint8_t, KEY_BUFFER_SLOTS> key_buffer_{};
  std::size_t key_head_ = 0;  // next to take
  std::size_t key_tail_ = 0;  // next free
};

struct Bios::State {
  uint16_t tick_count = 0;
  std::array<uint8_t, KEY_BUFFER_SLOTS> key_buffer{};
  std::size_t key_head = 0;
  std::size_t key_tail = 0;
};

}  // namespace korvus::pc
