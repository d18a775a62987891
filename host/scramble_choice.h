// The automatic choice of the mask counter's starting value, for every host
// that plays files from pc::HostFiles (korvus, the web page): the file's
// first payload bytes are read and scored.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "format/scramble_finder.h"
#include "format/soundfile.h"
#include "pc/host_files.h"
#include "platform/dos.h"

namespace korvus::host {

struct AutomaticScrambleStart {
  bool read = false;  // false: the payload could not be read (errno says why)
  ScrambleGuess guess;
  uint8_t chosen = 0;  // the value to play with, when read
};

// Reads up to SCRAMBLE_PREFIX_BYTES of the open soundfile's payload, chooses
// from them and puts the choice into engine.chosen_scramble_start, for
// player_install; for a file of a masked type. A file that cannot be read
// ahead leaves the built-in value.
inline AutomaticScrambleStart choose_automatic_scramble_start(const pc::HostFiles& files,
                                                              FileHandle soundfile,
                                                              uint8_t file_type,
                                                              EngineState& engine) {
  std::vector<uint8_t> prefix(SCRAMBLE_PREFIX_BYTES);
  const int64_t got =
      files.read_at(soundfile, SOUNDFILE_HEADER_BYTES, prefix.data(), prefix.size());
  if (got < 0) return {};
  prefix.resize(static_cast<size_t>(got));
  AutomaticScrambleStart choice{.read = true, .guess = find_scramble_start(file_type, prefix)};
  choice.chosen = chosen_scramble_start(file_type, choice.guess);
  engine.chosen_scramble_start = choice.chosen;
  return choice;
}

}  // namespace korvus::host
