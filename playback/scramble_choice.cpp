#include "playback/scramble_choice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/soundfile.h"

namespace korvus::playback {

AutomaticScrambleStart choose_automatic_scramble_start(const pc::HostFiles& files,
                                                       FileHandle soundfile, uint8_t file_type,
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

void choose_scramble_start(const ScrambleStart& start, const pc::HostFiles& files,
                           FileHandle soundfile, EngineState& engine) {
  const uint8_t file_type = low_byte(engine.file_type);
  const bool tell = start.tell;
  if (!is_four_bit_type(file_type)) {
    if (tell) std::fprintf(stderr, "korvus: type %u uses no mask counter\n", unsigned{file_type});
    return;
  }
  const unsigned builtin = builtin_scramble_start(file_type);
  if (start.mode == ScrambleStartMode::builtin) {
    if (tell)
      std::fprintf(stderr, "korvus: mask counter starts at %u, the built-in value\n", builtin);
    return;
  }
  if (start.mode == ScrambleStartMode::given) {
    engine.chosen_scramble_start = start.value;
    if (tell) {
      std::fprintf(stderr, "korvus: mask counter starts at %u, as given\n", unsigned{start.value});
    }
    return;
  }
  const AutomaticScrambleStart choice =
      choose_automatic_scramble_start(files, soundfile, file_type, engine);
  if (!choice.read) {
    if (tell) {
      std::fprintf(stderr,
                   "korvus: mask counter starts at %u, the built-in value"
                   " (the file could not be read ahead: %s)\n",
                   builtin, std::strerror(errno));
    }
    return;
  }
  const ScrambleGuess& guess = choice.guess;
  const uint8_t chosen = choice.chosen;
  if (!tell) return;
  if (is_confident(guess)) {
    std::fprintf(stderr, "korvus: mask counter starts at %u, found in the file (confidence %.2f)\n",
                 unsigned{chosen}, guess.confidence);
  } else {
    std::fprintf(stderr,
                 "korvus: mask counter starts at %u, the built-in value (the file suggests %u"
                 " with confidence %.2f, below %.2f)\n",
                 builtin, unsigned{guess.start}, guess.confidence, SCRAMBLE_CONFIDENT);
  }
}

}  // namespace korvus::playback
