#include "format/scramble_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "format/soundfile.h"

namespace korvus {
namespace {

// Packs codes two to a byte, masked from start.
std::vector<uint8_t> masked(const std::vector<uint8_t>& codes, uint8_t start) {
  std::vector<uint8_t> payload;
  for (size_t i = 0; i + 1 < codes.size(); i += 2) {
    scramble_step(start);
    const unsigned high = codes[i] ^ code_mask(start);
    scramble_step(start);
    const unsigned low = codes[i + 1] ^ code_mask(start);
    payload.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return payload;
}

// A slow tone as type 0 codes around the middle, or within 0 to 7.
std::vector<uint8_t> tone_codes(size_t count, double middle, double swing) {
  std::vector<uint8_t> codes;
  for (size_t n = 0; n < count; ++n) {
    codes.push_back(static_cast<uint8_t>(std::lround(middle + swing * std::sin(0.05 * n))));
  }
  return codes;
}

TEST(ScrambleFinder, RandomPayloadsKeepTheBuiltInValue) {
  std::mt19937 random(13);
  for (const size_t bytes : {16u, 100u, 1000u, 20000u, 300000u}) {
    for (const uint8_t file_type : {SF_CONVERTED_SB, SF_NATIVE_DELTA, SF_CONVERTED_PAS}) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<uint8_t> payload(bytes);
        for (uint8_t& byte : payload) byte = static_cast<uint8_t>(random());
        const ScrambleGuess guess = find_scramble_start(file_type, payload);
        EXPECT_LT(guess.confidence, 0.8 * SCRAMBLE_CONFIDENT) << bytes << " type " << +file_type;
        EXPECT_EQ(chosen_scramble_start(file_type, guess), builtin_scramble_start(file_type));
      }
    }
  }
}

TEST(ScrambleFinder, NoGuessForUnmaskedTypesOrTooLittlePayload) {
  const std::vector<uint8_t> tone = masked(tone_codes(4000, 7.5, 7), 0x33);
  const struct {
    uint8_t file_type;
    size_t bytes;
  } rows[] = {{SF_NATIVE_2BIT, 2000}, {7, 2000}, {SF_CONVERTED_SB, 0}, {SF_NATIVE_DELTA, 15}};
  for (const auto& row : rows) {
    const ScrambleGuess guess =
        find_scramble_start(row.file_type, std::span(tone).first(row.bytes));
    EXPECT_EQ(guess.confidence, 0) << +row.file_type << " " << row.bytes;
    EXPECT_EQ(guess.start, builtin_scramble_start(row.file_type));
  }
}

TEST(ScrambleFinder, BuiltInValuesByType) {
  EXPECT_EQ(builtin_scramble_start(SF_CONVERTED_SB), SCRAMBLE_START_CONVERTED_SB);
  EXPECT_EQ(builtin_scramble_start(SF_NATIVE_DELTA), SCRAMBLE_START_DELTA);
  EXPECT_EQ(builtin_scramble_start(SF_CONVERTED_PAS), SCRAMBLE_START_DELTA);
}

// Codes that all lie below 8, as a file for the speaker has them, decode just
// as smoothly from the start 128 away, as the same codes plus 8; the start
// that gives the low codes is the one.
TEST(ScrambleFinder, LowCodesSettleTheStart128Away) {
  for (const unsigned start : {0u, 0x5Au, 127u, 128u, 200u, 255u}) {
    const std::vector<uint8_t> low = masked(tone_codes(8000, 3.5, 3), static_cast<uint8_t>(start));
    const ScrambleGuess guess = find_scramble_start(SF_CONVERTED_SB, low);
    EXPECT_EQ(guess.start, start);
    EXPECT_GE(guess.confidence, SCRAMBLE_CONFIDENT) << start;
  }
}

// Payload that repeats with the mask cycle (a sound that holds still, or
// padding) is passed over by whole 128-byte periods, so that the sound
// after it is scored even when the silence is longer than what is scored.
TEST(ScrambleFinder, SkipsLeadingSilence) {
  const size_t silent_bytes = 3 * SCRAMBLE_SCORED_BYTES;
  std::vector<uint8_t> codes(2 * silent_bytes, 8);
  const std::vector<uint8_t> tone = tone_codes(6000, 7.5, 7);
  codes.insert(codes.end(), tone.begin(), tone.end());
  const std::vector<uint8_t> payload = masked(codes, 0x91);
  const ScrambleGuess guess = find_scramble_start(SF_CONVERTED_SB, payload);
  EXPECT_EQ(guess.start, 0x91);
  EXPECT_GE(guess.confidence, SCRAMBLE_CONFIDENT);
  EXPECT_EQ(guess.skipped_bytes, silent_bytes - 128);
  EXPECT_EQ(guess.scored_bytes, payload.size() - guess.skipped_bytes);

  // Silence alone, with nothing after it, is scored as it is.
  const std::vector<uint8_t> silence(codes.begin(), codes.begin() + 4000);
  EXPECT_EQ(find_scramble_start(SF_CONVERTED_SB, masked(silence, 0x91)).skipped_bytes, 0u);
}

TEST(ScrambleFinder, ReadsNoMoreThanThePrefix) {
  std::vector<uint8_t> codes(2 * (SCRAMBLE_PREFIX_BYTES + 1000), 8);
  const ScrambleGuess guess = find_scramble_start(SF_CONVERTED_SB, masked(codes, 1));
  EXPECT_LE(guess.skipped_bytes + guess.scored_bytes, SCRAMBLE_PREFIX_BYTES);
}

// A square wave at full scale, as an encoder writes it that keeps the first
// of the codes landing on a bound: code 0 pushes the level into the floor,
// which the decoder's clamp makes harmless. With holds at the floor instead
// the file was always found; both must be.
TEST(ScrambleFinder, FindsLoudDeltaFilesThatPushIntoTheClamp) {
  for (const uint8_t floor_code : {0, 7}) {
    std::vector<uint8_t> period = {15, 15, 15};
    period.insert(period.end(), 47, 7);
    period.insert(period.end(), 3, 0);
    period.insert(period.end(), 47, floor_code);
    std::vector<uint8_t> codes;
    for (int repeat = 0; repeat < 441; ++repeat)
      codes.insert(codes.end(), period.begin(), period.end());
    for (const unsigned start : {17u, 0u, 0xA7u, 0x27u, 255u}) {
      const ScrambleGuess guess =
          find_scramble_start(SF_NATIVE_DELTA, masked(codes, static_cast<uint8_t>(start)));
      EXPECT_EQ(chosen_scramble_start(SF_NATIVE_DELTA, guess), start)
          << "floor code " << +floor_code << ", start " << start << ": " << +guess.start << " at "
          << guess.confidence;
    }
  }
}

// Type 0 silence decodes to a constant code from a start and from its
// partner 128 away alike: both play silence, where any other start plays
// noise, so one of the two is taken. Silence longer than the 256 KiB that
// once bounded the prefix (12 s at 44192 codes a second) is read past.
TEST(ScrambleFinder, SilenceTakesOneOfTheTiedPair) {
  const std::vector<uint8_t> silence(2 * 44192, 8);
  for (const unsigned start : {0x33u, 0x5Au, 0xDAu, 0x91u}) {
    const ScrambleGuess guess =
        find_scramble_start(SF_CONVERTED_SB, masked(silence, static_cast<uint8_t>(start)));
    const uint8_t chosen = chosen_scramble_start(SF_CONVERTED_SB, guess);
    EXPECT_TRUE(chosen == start || chosen == (start ^ 0x80)) << start << ": " << +chosen;
  }
  std::vector<uint8_t> codes(12 * 44192, 8);
  const std::vector<uint8_t> tone = tone_codes(8000, 7.5, 7);
  codes.insert(codes.end(), tone.begin(), tone.end());
  const std::vector<uint8_t> payload = masked(codes, 0x33);
  ASSERT_GT(payload.size(), 256u * 1024 + 1000);
  const ScrambleGuess guess = find_scramble_start(SF_CONVERTED_SB, payload);
  EXPECT_EQ(chosen_scramble_start(SF_CONVERTED_SB, guess), 0x33);
}

// A tone on an offset whose codes never fall below 8 decodes as smoothly,
// 8 lower, from the start 128 away, and a square wave that jumps across the
// range decodes more smoothly from there, as a small one around 7.5. A file
// made with the built-in value keeps it; with the built-in value not one of
// the two, the lower codes win a tie.
TEST(ScrambleFinder, ThePairOfTheBuiltInValueKeepsIt) {
  std::vector<uint8_t> square;
  for (int period = 0; period < 200; ++period) {
    square.insert(square.end(), 20, 2);
    square.insert(square.end(), 20, 13);
  }
  for (const unsigned start : {0x5Au, 0xDAu}) {
    const ScrambleGuess guess =
        find_scramble_start(SF_CONVERTED_SB, masked(square, static_cast<uint8_t>(start)));
    EXPECT_EQ(chosen_scramble_start(SF_CONVERTED_SB, guess), 0x5A) << start;
    EXPECT_GE(guess.confidence, SCRAMBLE_CONFIDENT) << start;
  }
  const std::vector<uint8_t> high = tone_codes(8000, 11.5, 3.4);
  const struct {
    unsigned start;
    unsigned chosen;
  } rows[] = {{0x5A, 0x5A}, {0xDA, 0x5A}, {0x10, 0x90}, {0x90, 0x10}};
  for (const auto& row : rows) {
    const ScrambleGuess guess =
        find_scramble_start(SF_CONVERTED_SB, masked(high, static_cast<uint8_t>(row.start)));
    EXPECT_EQ(chosen_scramble_start(SF_CONVERTED_SB, guess), row.chosen) << row.start;
  }
}

// The confidence shown is cut, not rounded, so that one below the threshold
// never shows as the threshold.
TEST(ScrambleFinder, ShownConfidenceIsCutToTwoDecimals) {
  const struct {
    double confidence;
    double shown;
  } rows[] = {{0.499, 0.49}, {0.5, 0.5}, {0.29, 0.29}, {0.999, 0.99}, {1, 1}, {0, 0}};
  for (const auto& row : rows) EXPECT_DOUBLE_EQ(shown_confidence(row.confidence), row.shown);
}

// A host reads the payload in few reads: the scored part when there is no
// silence, as far as the silence goes when there is (twice as far at most,
// since each read doubles what is read), never past the prefix.
TEST(ReadScramblePrefix, ReadsAsFarAsTheSilenceGoes) {
  std::vector<uint8_t> codes(2 * 100000, 8);
  const std::vector<uint8_t> tone = tone_codes(100000, 7.5, 7);
  codes.insert(codes.end(), tone.begin(), tone.end());
  const std::vector<uint8_t> payload = masked(codes, 0x21);
  const struct {
    size_t from;  // where the payload given to the reader starts
    size_t least;
    size_t most;
  } rows[] = {{100000, SCRAMBLE_SCORED_BYTES, SCRAMBLE_SCORED_BYTES + 1024},
              {0, 100000 + SCRAMBLE_SCORED_BYTES - 128, 2 * (100000 + SCRAMBLE_SCORED_BYTES)}};
  for (const auto& row : rows) {
    const std::span<const uint8_t> file = std::span(payload).subspan(row.from);
    int reads = 0;
    const std::optional<std::vector<uint8_t>> read =
        read_scramble_prefix([&](size_t offset, uint8_t* into, size_t bytes) -> int64_t {
          ++reads;
          const size_t count = std::min(bytes, file.size() - std::min(offset, file.size()));
          std::copy_n(file.begin() + static_cast<long>(offset), count, into);
          return static_cast<int64_t>(count);
        });
    ASSERT_TRUE(read);
    EXPECT_GE(read->size(), row.least) << row.from;
    EXPECT_LE(read->size(), row.most) << row.from;
    EXPECT_LE(reads, 6) << row.from;
    EXPECT_TRUE(std::equal(read->begin(), read->end(), file.begin()));
    EXPECT_EQ(find_scramble_start(SF_CONVERTED_SB, *read).start, 0x21 + 2 * row.from % 256);
  }
  const std::optional<std::vector<uint8_t>> failed =
      read_scramble_prefix([](size_t, uint8_t*, size_t) -> int64_t { return -1; });
  EXPECT_FALSE(failed);
}

TEST(RemaskPayload, GivesWhatMaskingFromTheOtherStartGives) {
  const std::vector<uint8_t> codes = tone_codes(1000, 7.5, 7);
  for (const auto& [from, to] : {std::pair{0, 255}, {0x5A, 0xA7}, {17, 17}, {255, 0}}) {
    std::vector<uint8_t> payload = masked(codes, static_cast<uint8_t>(from));
    remask_payload(payload, static_cast<uint8_t>(from), static_cast<uint8_t>(to));
    EXPECT_EQ(payload, masked(codes, static_cast<uint8_t>(to))) << from << " to " << to;
  }
}

}  // namespace
}  // namespace korvus
