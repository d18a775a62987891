/*
 * Runs the timer and keyboard handlers, which get their Bios through the context pointer, and
 * keeps typed characters in a ring that take_character() empties in order.
 */
#include "pc/bios.h"

#include "pc/key_source.h"

namespace korvus::pc {

void Bios::on_timer(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  ++bios.tick_count_;
  // Until this command the PIC holds the interrupt in service and keeps back further ones of its
  // level.
  bios.pic_.write_command(NON_SPECIFIC_EOI);
}

void Bios::on_keyboard(void* context) {
  auto& bios = *static_cast<Bios*>(context);
  const auto event = bios.keyboard_.take();
  // KEY_NO_CHARACTER must stay out of the ring, where it would read as an empty buffer.
  if (event && !event->release && event->character != KEY_NO_CHARACTER) {
    bios.put_character(event->character);
  }
  bios.pic_.write_command(NON_SPECIFIC_EOI);
}

// A full buffer drops the key, as the BIOS does.
void Bios::put_character(uint8_t character) {
  // With the head at 0, a tail of 15 wraps to 0 and counts as full, with 15 keys held.
  const std::size_t next = (key_tail_ + 1) % KEY_BUFFER_SLOTS;
  if (next == key_head_) return;
  key_buffer_[key_tail_] = character;
  key_tail_ = next;
}

uint8_t Bios::take_character() {
  if (key_head_ == key_tail_) return KEY_NO_CHARACTER;
  const uint8_t character = key_buffer_[key_head_];
  key_head_ = (key_head_ + 1) % KEY_BUFFER_SLOTS;
  return character;
}

Bios::State Bios::state() const {
  return {.tick_count = tick_count_,
          .key_buffer = key_buffer_,
          .key_head = key_head_,
          .key_tail = key_tail_};
}

void Bios::restore(const State& state) {
  tick_count_ = state.tick_count;
  key_buffer_ = state.key_buffer;
  key_head_ = state.key_head;
  key_tail_ = state.key_tail;
}

}  // namespace korvus::pc
