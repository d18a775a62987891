// How a run chooses the mask counter's starting value.
#pragma once

#include <cstdint>

namespace korvus::playback {

// Where the starting value comes from: found in the file (keeping the
// built-in value when the finder is unsure), the built-in value, or one
// given value.
enum class ScrambleStartMode : uint8_t { automatic, builtin, given };

struct ScrambleStart {
  ScrambleStartMode mode = ScrambleStartMode::automatic;
  uint8_t value = 0;  // the value given, for ScrambleStartMode::given
  bool tell = false;  // say on stderr which value is used, and why
};

}  // namespace korvus::playback
