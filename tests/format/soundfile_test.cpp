/*
 * Checks the low-level soundfile rules against fixed tables: reading and writing the header,
 * telling the file types apart, splitting a byte into codes, stepping the mask counter and
 * applying delta codes. The tests share no state, as each builds its own bytes, counter or level.
 * The functions are tested in the order a decoder needs them: the type decides how many codes a
 * byte holds, the counter is stepped before a mask is taken from it, and a delta code then moves a
 * running level.
 */
#include "format/soundfile.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvus {
namespace {

// The filler changes on each pass while the expected values do not, so a parser that looked at
// another byte would fail for at least one filler. Bytes 0 and 1 are a little-endian word: 0x51
// and 0x02 give 0x0251, while the divisor itself is the low byte alone.
TEST(SoundfileHeader, ReadsOnlyBytesZeroOneAndSix) {
  for (uint8_t filler : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5C}}) {
    std::vector<uint8_t> bytes(SOUNDFILE_HEADER_BYTES, filler);
    bytes[0] = 0x51;
    bytes[1] = 0x02;
    bytes[6] = 0x07;
    const SoundfileHeader header = parse_soundfile_header(bytes.data());
    EXPECT_EQ(header.divisor, 0x51);
    EXPECT_EQ(header.divisor_word, 0x0251);
    EXPECT_EQ(header.file_type, 0x07);
  }
}

TEST(SoundfileHeader, WrittenHeaderReadsBackAndHoldsNothingElse) {
  // The buffer starts as 0xEE so that a byte the writer leaves untouched shows up as nonzero in
  // the loop below.
  std::vector<uint8_t> bytes(SOUNDFILE_HEADER_BYTES, 0xEE);
  write_soundfile_header(bytes.data(), 0x51, SF_CONVERTED_PAS);
  const SoundfileHeader header = parse_soundfile_header(bytes.data());
  EXPECT_EQ(header.divisor, 0x51);
  // The high byte must be written as 0, or the word would read back as 0xEE51.
  EXPECT_EQ(header.divisor_word, 0x0051);
  EXPECT_EQ(header.file_type, SF_CONVERTED_PAS);
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (at != HEADER_DIVISOR_OFFSET && at != HEADER_FILE_TYPE_OFFSET) {
      EXPECT_EQ(bytes[at], 0) << at;
    }
  }
}

// Types 4 and 255 stand for values outside the named ones. They count as neither four-bit nor
// delta and fall back to the converted SoundBlaster start, as the 2-bit type does.
TEST(SoundfileFormat, TypePredicatesAndBuiltInStarts) {
  const struct {
    uint8_t file_type;
    bool four_bit;
    bool delta;
    uint8_t builtin_start;
  } rows[] = {
      {SF_CONVERTED_SB, true, false, SCRAMBLE_START_CONVERTED_SB},
      {SF_NATIVE_2BIT, false, false, SCRAMBLE_START_CONVERTED_SB},
      {SF_NATIVE_DELTA, true, true, SCRAMBLE_START_DELTA},
      {SF_CONVERTED_PAS, true, true, SCRAMBLE_START_DELTA},
      {4, false, false, SCRAMBLE_START_CONVERTED_SB},
      {255, false, false, SCRAMBLE_START_CONVERTED_SB},
  };
  for (const auto& row : rows) {
    // The unary plus turns the uint8_t into an int, so that a failure prints a number and not a
    // character.
    EXPECT_EQ(is_four_bit_type(row.file_type), row.four_bit) << +row.file_type;
    EXPECT_EQ(is_delta_type(row.file_type), row.delta) << +row.file_type;
    EXPECT_EQ(builtin_scramble_start(row.file_type), row.builtin_start) << +row.file_type;
  }
}

// Types 0, 2 and 3 pack two codes to a byte; the other values tried, unknown ones included, are
// taken as 2-bit with four.
TEST(SoundfileFormat, CodesPerByte) {
  const struct {
    uint8_t file_type;
    unsigned codes;
  } rows[] = {{0, 2}, {1, 4}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {7, 4}, {255, 4}};
  for (const auto& row : rows)
    EXPECT_EQ(codes_per_byte(row.file_type), row.codes) << +row.file_type;
}

// Index 0 is the highest bits, the code played first. 0x1B is 00 01 10 11 in binary and so gives
// 0, 1, 2, 3, while 0xE4 is the reverse. Types 7 and 5 show that unknown types are split as 2-bit.
TEST(SoundfileFormat, ExtractCodeTakesTheTopFirst) {
  const struct {
    uint8_t byte;
    uint8_t file_type;
    std::vector<uint8_t> codes;
  } rows[] = {
      {0xA5, SF_CONVERTED_SB, {0xA, 0x5}},
      {0x3C, SF_NATIVE_DELTA, {0x3, 0xC}},
      {0xF0, SF_CONVERTED_PAS, {0xF, 0x0}},
      {0x1B, SF_NATIVE_2BIT, {0, 1, 2, 3}},
      {0xE4, 7, {3, 2, 1, 0}},
      {0xFF, 5, {3, 3, 3, 3}},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> codes;
    for (unsigned index = 0; index < codes_per_byte(row.file_type); ++index) {
      codes.push_back(extract_code(row.byte, index, row.file_type));
    }
    EXPECT_EQ(codes, row.codes) << std::hex << +row.byte << " type " << +row.file_type;
  }
}

// A 2-bit code is an index into TWO_BIT_LEVELS and not a level itself: code 3 stands for level 7,
// and code 0 for level 0.
TEST(SoundfileFormat, TwoBitFullByteIsFourSevens) {
  for (unsigned index = 0; index < 4; ++index) {
    EXPECT_EQ(TWO_BIT_LEVELS[extract_code(0xFF, index, SF_NATIVE_2BIT)], 7);
    EXPECT_EQ(TWO_BIT_LEVELS[extract_code(0x00, index, SF_NATIVE_2BIT)], 0);
  }
}

// The mask is the counter's high nibble XORed with its low one: 0xA7 gives 0xA ^ 0x7 = 0xD, and
// equal nibbles as in 0x11 or 0xEE give 0. The counter relies on 8-bit wraparound, so 0xFF steps
// to 0x00.
TEST(SoundfileFormat, MaskCounterWrapsAndMasks) {
  uint8_t counter = 0xFF;
  scramble_step(counter);
  EXPECT_EQ(counter, 0x00);
  EXPECT_EQ(code_mask(counter), 0x0);
  scramble_step(counter);
  EXPECT_EQ(code_mask(counter), 0x1);

  const struct {
    uint8_t counter;
    uint8_t mask;
  } rows[] = {{0x11, 0x0}, {0xEE, 0x0}, {0x12, 0x3}, {0x5A, 0xF},
              {0xF0, 0xF}, {0x0F, 0xF}, {0xA7, 0xD}, {0x80, 0x8}};
  for (const auto& row : rows)
    EXPECT_EQ(code_mask(row.counter), row.mask) << std::hex << +row.counter;
}

// The counter has 256 values and moves one per nibble, so the sequence starts over after 256
// nibbles, which is 128 bytes of 4-bit codes. The 512 steps cover two cycles to compare.
TEST(SoundfileFormat, MaskSequenceRepeatsEvery256Nibbles) {
  uint8_t counter = SCRAMBLE_START_CONVERTED_SB;
  std::vector<uint8_t> masks;
  for (int nibble = 0; nibble < 512; ++nibble) {
    scramble_step(counter);
    masks.push_back(code_mask(counter));
  }
  EXPECT_TRUE(std::equal(masks.begin(), masks.begin() + 256, masks.begin() + 256));
}

// Codes 0 to 7 lower or hold the level and stop at the floor of 1; codes 8 to 15 hold or raise it
// and stop at the peak. The outer codes move by 10: code 0 takes 16 to 6, and code 15 takes 16 to
// 26, cut to a peak of 24. The two holds differ, since 8 applies the peak and 7 does not.
TEST(SoundfileFormat, DeltaClamps) {
  const struct {
    uint8_t level;
    uint8_t peak;
    uint8_t code;
    uint8_t expected;
  } rows[] = {
      {16, 24, 15, 24},                                  // sum above the peak
      {20, 24, 12, 24},                                  // sum equal to the peak
      {16, 24, 9, 17},                                   // sum below the peak
      {16, 8, 8, 8},                                     // a hold above the peak pulls down to it
      {5, 8, 8, 5},                                      // a hold below the peak keeps the level
      {16, 8, 6, 15},                                    // lowering never clamps to the peak
      {16, 8, 0, 6},    {1, 24, 7, 1},                   // a hold at the floor
      {11, 24, 0, 1},                                    // difference exactly 1
      {10, 24, 0, 1},                                    // difference 0
      {1, 24, 0, 1},                                     // difference -9
      {31, 31, 15, 31},                                  // 41, the highest sum, on the card's peak
      {30, 31, 9, 31},  {29, 31, 9, 30}, {1, 1, 15, 1},  // the smallest speaker peak
  };
  for (const auto& row : rows) {
    uint8_t level = row.level;
    EXPECT_EQ(apply_delta(level, row.peak, row.code), row.expected)
        << "level " << +row.level << " peak " << +row.peak << " code " << +row.code;
    // The new level is both returned and stored through the reference, and the two must agree.
    EXPECT_EQ(level, row.expected);
  }
}

TEST(SoundfileFormat, LowPeakFromTheStartingLevel) {
  // With the level above a low peak, lowering codes work from 16 and only a
  // raising code clamps down to the peak.
  constexpr uint8_t peak = 8;
  for (uint8_t code = 0; code < 16; ++code) {
    uint8_t level = DELTA_START_LEVEL;
    apply_delta(level, peak, code);
    const uint8_t expected_bound = code < 8 ? DELTA_START_LEVEL : peak;
    // Code 7 is left to the equality branch: it holds the level at 16, although that is above the
    // peak of 8.
    if (code < 7) {
      EXPECT_LT(level, expected_bound) << +code;
    } else {
      EXPECT_EQ(level, expected_bound) << +code;
    }
  }
}

}  // namespace
}  // namespace korvus
