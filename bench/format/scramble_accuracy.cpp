// How often the scramble-start finder is right against the length of sound
// it is given: every file given (written with its type's built-in start) is
// remasked for all 256 starts, cut to each length from where its sound
// begins, and the guesses counted. Prints one Markdown table row per file:
// how many of the 256 starts korvus plays with at each length, how many
// confident guesses were wrong, and whether the file as written (with the
// built-in start) kept it at every length.
//   scramble_accuracy FILE.kvs...
//   scramble_accuracy --naive RECORDING.wav...
// With --naive, each recording (mono, at the code rate it is to have) is
// written as the simplest encoders write it, without korvus-encode: type 0
// with the nearest code, and type 2 with the code whose level lands nearest
// the sound's, the level clamped to 1..31 as the card clamps it, for three
// rules among codes that land alike: the first (code 0 at the floor), the
// last (code 15 at the ceiling) and the smallest step.
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "format/scramble_finder.h"
#include "format/soundfile.h"

namespace {

constexpr double SECONDS[] = {0.05, 0.2, 0.5, 1, 5};
constexpr double TIMER_HZ = 1193184.0;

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

struct Soundfile {
  std::string name;
  uint8_t file_type = 0;
  double codes_per_second = 0;
  std::vector<uint8_t> payload;  // masked from the built-in start
};

// Masks codes from the type's built-in start, two to a byte.
std::vector<uint8_t> masked(const std::vector<uint8_t>& codes, uint8_t file_type) {
  uint8_t counter = korvus::builtin_scramble_start(file_type);
  std::vector<uint8_t> payload;
  for (size_t i = 0; i + 1 < codes.size(); i += 2) {
    korvus::scramble_step(counter);
    const unsigned high = codes[i] ^ korvus::code_mask(counter);
    korvus::scramble_step(counter);
    const unsigned low = codes[i + 1] ^ korvus::code_mask(counter);
    payload.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return payload;
}

enum class TieRule { first, last, smallest_step };

// Type 2 codes for the card: the code whose clamped level lands nearest
// the sound's level, ties settled by the rule.
std::vector<uint8_t> delta_codes(const std::vector<float>& sound, TieRule rule) {
  std::vector<uint8_t> codes;
  int level = korvus::DELTA_START_LEVEL;
  for (const float sample : sound) {
    const double target = 1 + (std::clamp(double(sample), -1.0, 1.0) + 1) / 2 * 30;
    int chosen = -1;
    double best = 1e9;
    int chosen_level = level;
    for (int code = 0; code < 16; ++code) {
      const int step = korvus::DELTA_STEPS[static_cast<size_t>(code)];
      const int next = std::clamp(code >= 8 ? level + step : level - step, 1, 31);
      const double distance = std::fabs(next - target);
      const bool better =
          distance < best ||
          (distance == best &&
           (rule == TieRule::last || (rule == TieRule::smallest_step &&
                                      step < korvus::DELTA_STEPS[static_cast<size_t>(chosen)])));
      if (better) {
        best = distance;
        chosen = code;
        chosen_level = next;
      }
    }
    codes.push_back(static_cast<uint8_t>(chosen));
    level = chosen_level;
  }
  return codes;
}

std::vector<Soundfile> naive_soundfiles(const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "scramble_accuracy: %s: %s\n", path, sf_strerror(nullptr));
    std::exit(1);
  }
  std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> sound;
  for (size_t i = 0; i < frames.size(); i += static_cast<size_t>(info.channels)) {
    sound.push_back(frames[i]);
  }
  const double divisor = std::round(TIMER_HZ / info.samplerate);
  const std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::vector<Soundfile> files;
  std::vector<uint8_t> levels;
  for (const float sample : sound) {
    levels.push_back(
        static_cast<uint8_t>(std::lround((std::clamp(double(sample), -1.0, 1.0) + 1) / 2 * 15)));
  }
  files.push_back({name + " nearest", korvus::SF_CONVERTED_SB, TIMER_HZ / divisor,
                   masked(levels, korvus::SF_CONVERTED_SB)});
  const std::pair<TieRule, const char*> rules[] = {
      {TieRule::first, "first"}, {TieRule::last, "last"}, {TieRule::smallest_step, "smallest"}};
  for (const auto& [rule, rule_name] : rules) {
    files.push_back({name + " " + rule_name, korvus::SF_NATIVE_DELTA, TIMER_HZ / divisor,
                     masked(delta_codes(sound, rule), korvus::SF_NATIVE_DELTA)});
  }
  return files;
}

Soundfile read_soundfile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  if (file.size() <= korvus::SOUNDFILE_HEADER_BYTES) return {};
  return {path, file[6], TIMER_HZ / file[0],
          std::vector<uint8_t>(file.begin() + korvus::SOUNDFILE_HEADER_BYTES, file.end())};
}

void print_row(const Soundfile& soundfile) {
  const std::span<const uint8_t> payload = soundfile.payload;
  const uint8_t file_type = soundfile.file_type;
  const uint8_t builtin = korvus::builtin_scramble_start(file_type);
  const size_t begin = sound_begins(payload, file_type);
  // The slice's own start: the counter has moved on by two per byte skipped.
  const auto slice_start = static_cast<uint8_t>(builtin + 2 * begin);
  std::printf("| %s | %u | %.0f |", soundfile.name.c_str(), unsigned{file_type},
              soundfile.codes_per_second);
  std::vector<double> microseconds;
  std::string builtin_kept = "kept";
  for (const double seconds : SECONDS) {
    const size_t bytes = std::min(payload.size() - begin,
                                  static_cast<size_t>(seconds * soundfile.codes_per_second / 2));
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
    // The file as written: the whole payload from its first byte, cut.
    const size_t whole =
        std::min(payload.size(), static_cast<size_t>(seconds * soundfile.codes_per_second / 2));
    const korvus::ScrambleGuess as_written =
        korvus::find_scramble_start(file_type, payload.first(whole));
    if (korvus::chosen_scramble_start(file_type, as_written) != builtin && builtin_kept == "kept") {
      char text[48];
      std::snprintf(text, sizeof text, "changed at %g s", seconds);
      builtin_kept = text;
    }
  }
  std::nth_element(microseconds.begin(), microseconds.begin() + microseconds.size() / 2,
                   microseconds.end());
  std::printf(" %s | %.2f ms |\n", builtin_kept.c_str(),
              microseconds[microseconds.size() / 2] / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const bool naive = argc > 1 && std::strcmp(argv[1], "--naive") == 0;
  std::printf("| file | type | codes/s |");
  for (const double seconds : SECONDS) std::printf(" %g s |", seconds);
  std::printf(" built-in start | median time |\n|---|---|---|");
  for (size_t i = 0; i < std::size(SECONDS) + 2; ++i) std::printf("---|");
  std::printf("\n");
  for (int index = naive ? 2 : 1; index < argc; ++index) {
    if (naive) {
      for (const Soundfile& soundfile : naive_soundfiles(argv[index])) print_row(soundfile);
    } else if (const Soundfile soundfile = read_soundfile(argv[index]);
               !soundfile.payload.empty()) {
      print_row(soundfile);
    }
  }
  return 0;
}
