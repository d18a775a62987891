// One run's shared records and the platform it runs on. The main program and
// the interrupt handlers reach each other only through these.
#pragma once

#include "engine/engine.h"
#include "engine/tick.h"
#include "platform/dos.h"
#include "platform/hardware.h"
#include "stream/stream.h"

namespace korvus {

struct System {
  System(Hardware& hardware_in, DosServices& dos_in) : hardware(hardware_in), dos(dos_in) {}

  Hardware& hardware;
  DosServices& dos;
  EngineState engine;
  StreamState stream;
  // Makes the timer vector's entry for the installed member. The generic
  // entries call the hardware through its interface; a host that knows its
  // hardware's type puts tick_handler_vector_for<ThatType> here.
  InterruptVector (*tick_vector_for)(System&, TickMember) = &tick_handler_vector;
  // The play loop's stream_pump: the generic one, or the form that a host
  // made for its hardware's and DOS services' types (stream_pump_for).
  uint16_t (*pump)(System&) = &stream_pump;
  // Whether the host has work for the play loop's next turn (see
  // RunObserver::play_loop_turn). While it is false, a pump with nothing to
  // read lets byte after byte play without returning to the loop. A host
  // that clears it after its turn sets it again when work comes up; one
  // that never clears it gets a turn for every byte played.
  bool loop_turn_wanted = true;
};

}  // namespace korvus
