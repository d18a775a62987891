// How often the scramble-start finder is right against the length of sound
// it is given: every file given (written with its type's built-in start) is
// remasked for all 256 starts, cut to each length from where its sound
// begins, and the guesses counted. Prints one Markdown table row per file.
//   scramble_accuracy FILE.kvs...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "format/scramble_finder.h"
#include "format/soundfile.h"

namespace {

constexpr double SECONDS[] = {0.05, 0.2, 0.5, 1, 5};

// The first payload byte whose decoded codes move: a type 0 code 2 or more
// away from the first one, or a delta step of 2 or more.
size_t sound_begins(std::span<const uint8_t> payload, uint8_t file_type) {
  uint8_t counter = korvus::builtin_scramble_start(file_type);
  int first_code = -1;
  for (size_t offset = 0; offset < payload.size(); ++offset) {
    for (const unsigned raw : {unsigned{payload[offset]} >> 4, unsigned{payload[offset]} & 0xFu}) {
      korvus::scramble_step(counter);
      const int code = static_cast<int>(raw ^ korvus::code_mask(counter));
      if (first_code < 0) first_code = code;
      const bool moves = file_type == korvus::SF_CONVERTED_SB
                             ? std::abs(code - first_code) >= 2
                             : korvus::DELTA_STEPS[static_cast<size_t>(code)] >= 2;
      if (moves) return offset;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("| file | type | codes/s |");
  for (const double seconds : SECONDS) std::printf(" %g s |", seconds);
  std::printf(" median time |\n|---|---|---|");
  for (size_t i = 0; i < std::size(SECONDS) + 1; ++i) std::printf("---|");
  std::printf("\n");
  for (int index = 1; index < argc; ++index) {
    std::ifstream in(argv[index], std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    if (file.size() <= korvus::SOUNDFILE_HEADER_BYTES) continue;
    const uint8_t file_type = file[korvus::HEADER_FILE_TYPE_OFFSET];
    const double codes_per_second = 1193184.0 / file[0];
    const std::span<const uint8_t> payload(file.data() + korvus::SOUNDFILE_HEADER_BYTES,
                                           file.size() - korvus::SOUNDFILE_HEADER_BYTES);
    const size_t begin = sound_begins(payload, file_type);
    // The slice's own start: the counter has moved on by two per byte skipped.
    const auto slice_start =
        static_cast<uint8_t>(korvus::builtin_scramble_start(file_type) + 2 * begin);
    std::printf("| %s | %u | %.0f |", argv[index], unsigned{file_type}, codes_per_second);
    std::vector<double> microseconds;
    for (const double seconds : SECONDS) {
      const size_t bytes =
          std::min(payload.size() - begin, static_cast<size_t>(seconds * codes_per_second / 2));
      int right = 0;
      int taken_wrong = 0;
      for (unsigned start = 0; start < 256; ++start) {
        std::vector<uint8_t> slice(payload.begin() + static_cast<long>(begin),
                                   payload.begin() + static_cast<long>(begin + bytes));
        korvus::remask_payload(slice, slice_start, static_cast<uint8_t>(start));
        const auto before = std::chrono::steady_clock::now();
        const korvus::ScrambleGuess guess = korvus::find_scramble_start(file_type, slice);
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                .count());
        const uint8_t chosen = korvus::chosen_scramble_start(file_type, guess);
        right += chosen == start;
        taken_wrong += guess.confidence >= korvus::SCRAMBLE_CONFIDENT && chosen != start;
      }
      std::printf(" %d", right);
      if (taken_wrong > 0) std::printf(" (%d wrong)", taken_wrong);
      std::printf(" |");
    }
    std::nth_element(microseconds.begin(), microseconds.begin() + microseconds.size() / 2,
                     microseconds.end());
    std::printf(" %.2f ms |\n", microseconds[microseconds.size() / 2] / 1000);
  }
  return 0;
}
