// Finds the starting value of the mask counter that a file of a masked type
// (0, 2 or 3) was written with, from its payload alone. Pure logic, no I/O.
//
// The mask sequence is one 256-step cycle, so a file's start is one of 256
// values. With the right one the decoded codes follow the sound: type 0's
// values move in small steps, and the delta types' steps are small and
// change slowly. With a wrong one they are the sound XOR a pseudo-random
// 4-bit sequence. Every candidate is scored by how rough its decoding is,
// and the confidence says how far the smoothest stands from the next one,
// measured against the spread that random bytes would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvus {

// The most a host needs to read after the header: leading silence to skip
// (47 s at 44192 codes a second), then the scored part. Hosts read it with
// read_scramble_prefix, which reads beyond the scored part only as far as
// the silence goes.
inline constexpr size_t SCRAMBLE_PREFIX_BYTES = 1024 * 1024;
// Payload bytes scored after the skipped silence (two codes each).
inline constexpr size_t SCRAMBLE_SCORED_BYTES = 16 * 1024;
// The confidence from which a guess is taken over the built-in value; random
// payloads stay far below it (see scramble_finder_test).
inline constexpr double SCRAMBLE_CONFIDENT = 0.5;

struct ScrambleGuess {
  uint8_t start = 0;           // the most likely starting value
  double confidence = 0;       // 0 (no evidence) to 1
  uint32_t skipped_bytes = 0;  // leading silence passed over
  uint32_t scored_bytes = 0;   // payload bytes that were scored
};

// The most likely starting value for a payload of a masked type, and how
// sure it is; reads at most SCRAMBLE_PREFIX_BYTES. A type that is not masked,
// or too little payload, gives the built-in value with confidence 0.
ScrambleGuess find_scramble_start(uint8_t file_type, std::span<const uint8_t> payload);

// How many payload bytes find_scramble_start would look at, given the first
// ones: more than given while the silence reaches their end (and the prefix
// allows more), else no more than given or those it needs after the silence.
size_t scramble_bytes_wanted(std::span<const uint8_t> payload);

// Reads the part of a payload that find_scramble_start looks at, in few
// reads: read(offset, into, bytes) reads payload bytes from offset on and
// gives how many it read (fewer only at the end), or -1 on a failure, which
// gives nullopt.
template <typename Read>
std::optional<std::vector<uint8_t>> read_scramble_prefix(Read&& read) {
  std::vector<uint8_t> payload;
  size_t wanted = scramble_bytes_wanted({});
  while (payload.size() < wanted) {
    const size_t had = payload.size();
    payload.resize(wanted);
    const int64_t got = read(had, payload.data() + had, wanted - had);
    if (got < 0) return std::nullopt;
    payload.resize(had + static_cast<size_t>(got));
    if (payload.size() < wanted) break;  // the end of the payload
    wanted = scramble_bytes_wanted(payload);
  }
  return payload;
}

// The confidence as it is shown, with two decimals: cut, not rounded, so
// that a guess below SCRAMBLE_CONFIDENT never shows as that value.
double shown_confidence(double confidence);

// A starting value in both forms, as "60 (3Ch)".
std::string scramble_start_text(unsigned start);

// True when the guess is sure enough to play with.
constexpr bool is_confident(const ScrambleGuess& guess) {
  return guess.confidence >= SCRAMBLE_CONFIDENT;
}

// The value to play with: the guess when it is confident, else the built-in.
uint8_t chosen_scramble_start(uint8_t file_type, const ScrambleGuess& guess);

// Rewrites a payload masked from start `from` as if masked from start `to`:
// the codes stay as they are. Masking is exact, so this gives the file that
// the same encoder would have written with the other start.
void remask_payload(std::span<uint8_t> payload, uint8_t from, uint8_t to);

}  // namespace korvus
