#include "format/scramble_finder.h"

#include <gtest/gtest.h>

#include <cmath>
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
