/*
 * Wraps the tick templates for callers that know the member only at run time. A member picked from
 * file type and device either runs through run_tick, which returns its effects as data, or becomes
 * an interrupt entry that carries them out.
 */
#include "engine/tick.h"

#include "engine/tick_entry.h"
#include "system/system.h"

namespace korvus {

namespace {

using tick_detail::MemberEffects;
using tick_detail::on_speaker;
using tick_detail::tick_logic;

// run_tick's form of a member's effects.
template <TickMember M>
TickEffects member_tick(EngineState& engine, StreamState& stream, const uint8_t* buffer) {
  MemberEffects member;
  tick_logic<M>(engine, stream, buffer, member);
  TickEffects effects;
  // An empty field differs from 0: speaker_4bit sends nothing for code 0, while blaster_4bit sends
  // level 0.
  if (member.output) (on_speaker(M) ? effects.speaker_count : effects.dac_value) = member.value;
  effects.stop = member.stop;
  effects.bios_tick = member.bios_tick;
  return effects;
}

}  // namespace

TickMember tick_member_for(uint16_t file_type, uint16_t output_device) {
  const bool blaster = low_byte(output_device) == OUT_BLASTER;
  switch (low_byte(file_type)) {
    case SF_CONVERTED_SB:
      return blaster ? TickMember::blaster_4bit : TickMember::speaker_4bit;
    case SF_NATIVE_DELTA:
    case SF_CONVERTED_PAS:
      return blaster ? TickMember::blaster_delta : TickMember::speaker_delta;
    // Every other type byte plays as 2-bit.
    default:
      return blaster ? TickMember::blaster_2bit : TickMember::speaker_2bit;
  }
}

TickEffects run_tick(EngineState& engine, StreamState& stream, const uint8_t* buffer) {
  // Follows the member stored at install, even after player_start rewrites file_type.
  return with_tick_member(engine.tick_member,
                          [&]<TickMember M>() { return member_tick<M>(engine, stream, buffer); });
}

InterruptVector tick_handler_vector(System& system, TickMember member) {
  return tick_handler_vector_for<Hardware>(system, member);
}

}  // namespace korvus
