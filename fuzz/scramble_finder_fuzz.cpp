// The scramble-start finder over any payload: the first byte is the file
// type, the rest the payload. It must stay within the payload and give a
// confidence from 0 to 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "format/scramble_finder.h"
#include "format/soundfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t file_type = data[0];
  const std::span<const uint8_t> payload(data + 1, size - 1);
  const korvus::ScrambleGuess guess = korvus::find_scramble_start(file_type, payload);
  if (!(guess.confidence >= 0 && guess.confidence <= 1)) std::abort();
  if (guess.skipped_bytes + guess.scored_bytes > payload.size()) std::abort();
  if (!korvus::is_four_bit_type(file_type) && guess.confidence != 0) std::abort();
  korvus::chosen_scramble_start(file_type, guess);
  return 0;
}
