// The choice of the mask counter's starting value for a run: found in the
// file's first payload bytes, the built-in value, or one given value. Only
// the masked types use the counter.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "format/scramble_finder.h"
#include "pc/host_files.h"
#include "platform/dos.h"
#include "playback/scramble_start.h"

namespace korvus::playback {

struct AutomaticScrambleStart {
  bool read = false;  // false: the payload could not be read (errno says why)
  ScrambleGuess guess;
  uint8_t chosen = 0;  // the value to play with, when read
};

// Reads up to SCRAMBLE_PREFIX_BYTES of the open soundfile's payload, chooses
// from them and puts the choice into engine.chosen_scramble_start, for
// player_install; for a file of a masked type. A file that cannot be read
// ahead leaves the built-in value.
AutomaticScrambleStart choose_automatic_scramble_start(const pc::HostFiles& files,
                                                       FileHandle soundfile, uint8_t file_type,
                                                       EngineState& engine);

// Sets the starting value that player_install stores, as `start` says, for
// the open soundfile, and with start.tell says on stderr which value it is
// and why.
void choose_scramble_start(const ScrambleStart& start, const pc::HostFiles& files,
                           FileHandle soundfile, EngineState& engine);

// Says on stderr, as korvus-info does, when the open file named `name` is
// plainly not a soundfile.
void warn_of_a_foreign_file(const pc::HostFiles& files, FileHandle soundfile, const char* name);

}  // namespace korvus::playback
