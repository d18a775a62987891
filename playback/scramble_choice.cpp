/*
 * Decides which starting value of the mask counter the engine state carries into the run, and
 * separately warns of files that are no soundfile. A given value is stored as it is; the automatic
 * mode reads the start of the payload, has the finder judge it and stores the outcome. In the
 * other cases, a type without the counter, the built-in mode or a failed read, the engine's field
 * is left untouched. The messages on stderr follow the same branches and change nothing in the
 * choice.
 */
#include "playback/scramble_choice.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "format/foreign_file.h"
#include "format/soundfile.h"

namespace korvus::playback {

AutomaticScrambleStart choose_automatic_scramble_start(const pc::HostFiles& files,
                                                       FileHandle soundfile, uint8_t file_type,
                                                       EngineState& engine) {
  // The finder counts offsets from the payload, so the header's length is added: its offset 0 is
  // read at SOUNDFILE_HEADER_BYTES in the file.
  const std::optional<std::vector<uint8_t>> prefix =
      read_scramble_prefix([&](size_t offset, uint8_t* into, size_t bytes) {
        return files.read_at(soundfile, SOUNDFILE_HEADER_BYTES + offset, into, bytes);
      });
  if (!prefix) return {};
  AutomaticScrambleStart choice{.read = true, .guess = find_scramble_start(file_type, *prefix)};
  // The value chosen can differ from guess.start, since an unsure guess gives way to the built-in
  // value; the guess is kept whole for the message.
  choice.chosen = chosen_scramble_start(file_type, choice.guess);
  engine.chosen_scramble_start = choice.chosen;
  return choice;
}

void choose_scramble_start(const ScrambleStart& start, const pc::HostFiles& files,
                           FileHandle soundfile, EngineState& engine) {
  // engine.file_type must already hold the soundfile's type when this is called; only its low byte
  // counts.
  const uint8_t file_type = low_byte(engine.file_type);
  const bool tell = start.tell;
  // Tested before the mode, so even a given value is ignored for these types.
  if (!is_four_bit_type(file_type)) {
    if (tell) std::fprintf(stderr, "korvus: type %u uses no mask counter\n", unsigned{file_type});
    return;
  }
  const std::string builtin = scramble_start_text(builtin_scramble_start(file_type));
  if (start.mode == ScrambleStartMode::builtin) {
    if (tell) {
      std::fprintf(stderr, "korvus: mask counter starts at %s, the built-in value\n",
                   builtin.c_str());
    }
    return;
  }
  if (start.mode == ScrambleStartMode::given) {
    engine.chosen_scramble_start = start.value;
    if (tell) {
      std::fprintf(stderr, "korvus: mask counter starts at %s, as given\n",
                   scramble_start_text(start.value).c_str());
    }
    return;
  }
  // Runs whether or not tell is set, because this call also stores the value in the engine.
  const AutomaticScrambleStart choice =
      choose_automatic_scramble_start(files, soundfile, file_type, engine);
  if (!choice.read) {
    if (tell) {
      // The reason printed is the errno of the failed read, so nothing that may change errno
      // belongs between that read and this message.
      std::fprintf(stderr,
                   "korvus: mask counter starts at %s, the built-in value"
                   " (the file could not be read ahead: %s)\n",
                   builtin.c_str(), std::strerror(errno));
    }
    return;
  }
  const ScrambleGuess& guess = choice.guess;
  if (!tell) return;
  if (is_confident(guess)) {
    std::fprintf(stderr, "korvus: mask counter starts at %s, found in the file (confidence %.2f)\n",
                 scramble_start_text(choice.chosen).c_str(), shown_confidence(guess.confidence));
  } else {
    std::fprintf(stderr,
                 "korvus: mask counter starts at %s, the built-in value (the file suggests %s"
                 " with confidence %.2f, below %.2f)\n",
                 builtin.c_str(), scramble_start_text(guess.start).c_str(),
                 shown_confidence(guess.confidence), SCRAMBLE_CONFIDENT);
  }
}

void warn_of_a_foreign_file(const pc::HostFiles& files, FileHandle soundfile, const char* name) {
  std::array<uint8_t, FOREIGN_SIGNATURE_BYTES> start{};
  const int64_t got = files.read_at(soundfile, 0, start.data(), start.size());
  // A failed read gives no warning and no error. Past this point the count is not negative, which
  // the cast below relies on.
  if (got < 0) return;
  // Only the bytes really read are judged, not the zeros that fill the rest of the array: a file
  // of 3 bytes gives got = 3 and a span of 3.
  const std::optional<ForeignFile> foreign =
      foreign_file(name, std::span(start).first(static_cast<size_t>(got)));
  if (foreign) {
    std::fprintf(stderr, "korvus: warning: %s: %s\n", name, foreign_file_warning(*foreign).c_str());
  }
}

}  // namespace korvus::playback
