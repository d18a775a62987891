// The automatic choice of the mask counter's starting value, for every host
// that plays files from pc::HostFiles (korvus, the web page): the file's
// first payload bytes are read and scored.
#pragma once

#include <cstdint>
#include <optional>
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

// Reads what the finder needs of the open soundfile's payload (the scored
// part, and any leading silence, at most SCRAMBLE_PREFIX_BYTES), chooses
// from it and puts the choice into engine.chosen_scramble_start, for
// player_install; for a file of a masked type. A file that cannot be read
// ahead leaves the built-in value.
inline AutomaticScrambleStart choose_automatic_scramble_start(const pc::HostFiles& files,
                                                              FileHandle soundfile,
                                                              uint8_t file_type,
                                                              EngineState& engine) {
  const std::optional<std::vector<uint8_t>> prefix =
      read_scramble_prefix([&](size_t offset, uint8_t* into, size_t bytes) {
        return files.read_at(soundfile, SOUNDFILE_HEADER_BYTES + offset, into, bytes);
      });
  if (!prefix) return {};
  AutomaticScrambleStart choice{.read = true, .guess = find_scramble_start(file_type, *prefix)};
  choice.chosen = chosen_scramble_start(file_type, choice.guess);
  engine.chosen_scramble_start = choice.chosen;
  return choice;
}

}  // namespace korvus::host
