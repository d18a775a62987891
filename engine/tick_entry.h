// The tick handlers' interrupt entries, as templates on the hardware's type:
// the generic entries call the hardware through its interface, and a host
// that knows its hardware's type can make entries for it, whose port
// accesses the compiler inlines (tick_handler_vector_for).
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/ports.h"
#include "engine/tick.h"
#include "format/soundfile.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "probe/probe.h"
#include "stream/stream.h"
#include "system/system.h"

namespace korvus {

namespace tick_detail {

// The count that tick_blaster_2bit scales its levels with, in place of a volume.
inline constexpr uint8_t BLASTER_2BIT_SCALE = 9;

constexpr bool on_speaker(TickMember member) {
  return member == TickMember::speaker_4bit || member == TickMember::speaker_2bit ||
         member == TickMember::speaker_delta;
}

constexpr bool two_bit(TickMember member) {
  return member == TickMember::speaker_2bit || member == TickMember::blaster_2bit;
}

// Ticks per payload byte: codes per byte, times two on the speaker.
constexpr uint8_t phase_modulus(TickMember member) {
  const uint8_t codes = two_bit(member) ? 4 : 2;
  return on_speaker(member) ? codes * 2 : codes;
}

// n plus count times half of n: the half is taken once and added count times.
constexpr uint8_t scaled(uint8_t n, uint8_t count) {
  return static_cast<uint8_t>(n + count * (n >> 1));
}

// One tick's effects in plain scalars, which stay in registers; the member
// fixes which device the value goes to.
struct MemberEffects {
  uint8_t value = 0;
  bool output = false;
  bool stop = false;
  bool bios_tick = false;

  void send(uint8_t level) {
    value = level;
    output = true;
  }
};

template <TickMember M>
void decode_and_output(EngineState& engine, uint8_t byte, MemberEffects& effects) {
  const uint8_t phase = engine.tick_phase;
  // The speaker holds every code for two ticks.
  const unsigned index = on_speaker(M) ? phase >> 1 : phase;
  if constexpr (two_bit(M)) {
    const uint8_t level = TWO_BIT_LEVELS[extract_code(byte, index, SF_NATIVE_2BIT)];
    if constexpr (on_speaker(M)) {
      if (level != 0) effects.send(scaled(level, low_byte(engine.volume)));
    } else {
      effects.send(static_cast<uint8_t>(2 * scaled(level, BLASTER_2BIT_SCALE)));
    }
  } else {
    // The counter moves once per nibble: on the first of the speaker's two ticks.
    if (!on_speaker(M) || (phase & 1) == 0) scramble_step(engine.scramble_counter);
    const auto code = static_cast<uint8_t>(extract_code(byte, index, SF_CONVERTED_SB) ^
                                           code_mask(engine.scramble_counter));
    if constexpr (M == TickMember::speaker_4bit) {
      if (code != 0) effects.send(scaled(code, low_byte(engine.volume)));
    } else if constexpr (M == TickMember::blaster_4bit) {
      effects.send(static_cast<uint8_t>(code * 8));
    } else {
      const uint8_t level = apply_delta(engine.delta_level, engine.peak_level, code);
      if constexpr (M == TickMember::speaker_delta) {
        effects.send(static_cast<uint8_t>(level * 2));
      } else {
        effects.send(static_cast<uint8_t>(level * 4));
      }
    }
  }
}

// Moves to the next byte once the current one has had all its ticks; the
// wrap comes before the stop test, so a stop at ring_start is met at once.
template <TickMember M>
void advance(EngineState& engine, StreamState& stream, MemberEffects& effects) {
  engine.tick_phase = (engine.tick_phase + 1) & (phase_modulus(M) - 1);
  if (engine.tick_phase != 0) return;
  Position next = stream.play_pos + 1;
  if (next == stream.ring_end) next = stream.ring_start;
  if (next == stream.stop_pos) {
    effects.stop = true;
  } else {
    stream.play_pos = next;
  }
}

// Fills effects in place: a returned struct of four bytes comes back packed
// into one register, and the entry would unpack it field by field.
template <TickMember M>
inline void tick_logic(EngineState& engine, StreamState& stream, const uint8_t* buffer,
                       MemberEffects& effects) {
  static_assert((phase_modulus(M) & (phase_modulus(M) - 1)) == 0, "moduli are powers of two");
  if (low_byte(engine.play_gate) == PLAY_GATE_OPEN) {
    decode_and_output<M>(engine, buffer[stream.play_pos], effects);
    advance<M>(engine, stream, effects);
  }
  if (--engine.tick_countdown == 0) {
    engine.tick_countdown = engine.tick_reload;
    effects.bios_tick = true;
  }
}

// The member's output of one tick, if it has one. Always inline, so that a
// tick's port accesses are decoded as the entry compiles.
template <TickMember M, typename H>
[[gnu::always_inline]] inline void send_output(H& hardware, const MemberEffects& effects) {
  if (!effects.output) return;
  if constexpr (on_speaker(M)) {
    // The pulse's width as a one-shot count, low byte then high.
    hardware.out_pair(engine_ports::TIMER_COUNTER_2, effects.value, 0x00);
  } else {
    hardware.out(DSP_WRITE_PORT, engine_ports::DSP_DIRECT_OUTPUT);
    // A DSP that stays busy loses this sample; the next tick goes on.
    dsp_write(hardware, DSP_WRITE_PORT, effects.value);
  }
}

// The rare tick that stops the engine or counts BIOS time, with all its
// effects in order. Apart, so that the common tick keeps nothing but the
// hardware across its port writes.
template <TickMember M, typename H>
[[gnu::noinline]] void finish_rare_tick(System& system, const MemberEffects effects) {
  H& hardware = static_cast<H&>(system.hardware);
  send_output<M>(hardware, effects);
  if (effects.stop) player_stop(system);
  if (effects.bios_tick) {
    hardware.set_bios_tick_count(static_cast<uint16_t>(hardware.bios_tick_count() + 1));
  }
  hardware.out(engine_ports::PIC_COMMAND, NON_SPECIFIC_EOI);
}

// One member's tick on the run's hardware, which is an H: its logic, then
// the effects in order, then the end of interrupt. It never enables
// interrupts itself. H is the hardware's type as the caller knows it:
// Hardware itself, or the type the run's hardware has.
template <TickMember M, typename H>
[[gnu::always_inline]] inline void run_member_tick(System& system, H& hardware) {
  MemberEffects effects;
  tick_logic<M>(system.engine, system.stream, system.stream.buffer, effects);
  if (effects.stop || effects.bios_tick) [[unlikely]]
    return finish_rare_tick<M, H>(system, effects);
  send_output<M>(hardware, effects);
  hardware.out(engine_ports::PIC_COMMAND, NON_SPECIFIC_EOI);
}

// The interrupt entry of one member, made for hardware of type H.
template <TickMember M, typename H>
void tick_entry(void* context) {
  System& system = *static_cast<System*>(context);
  run_member_tick<M>(system, static_cast<H&>(system.hardware));
}

}  // namespace tick_detail

// f.template operator()<M>() for the member M that `member` names: where a
// member chosen at run time becomes a template's argument. The members are
// the enum's six values (tick_member_for makes no other).
template <typename F>
decltype(auto) with_tick_member(TickMember member, F&& f) {
  switch (member) {
    case TickMember::speaker_4bit:
      return f.template operator()<TickMember::speaker_4bit>();
    case TickMember::speaker_2bit:
      return f.template operator()<TickMember::speaker_2bit>();
    case TickMember::speaker_delta:
      return f.template operator()<TickMember::speaker_delta>();
    case TickMember::blaster_4bit:
      return f.template operator()<TickMember::blaster_4bit>();
    case TickMember::blaster_2bit:
      return f.template operator()<TickMember::blaster_2bit>();
    case TickMember::blaster_delta:
      break;
  }
  return f.template operator()<TickMember::blaster_delta>();
}

// The interrupt entry for a member, made for hardware of type H: the run's
// hardware (System::hardware) must be an H.
template <typename H>
InterruptVector tick_handler_vector_for(System& system, TickMember member) {
  return with_tick_member(member, [&system]<TickMember M>() {
    return InterruptVector{&tick_detail::tick_entry<M, H>, &system};
  });
}

}  // namespace korvus
