// The soundfile: a 32-byte header, then packed sample codes to the end of the
// file. Pure decoding logic, shared by the player and the encoder.
#pragma once

#include <array>
#include <cstdint>

namespace korvus {

// The payload encoding, header byte 6. Values other than these play as 2-bit.
enum SoundfileType : uint8_t {
  SF_CONVERTED_SB = 0,
  SF_NATIVE_2BIT = 1,
  SF_NATIVE_DELTA = 2,
  SF_CONVERTED_PAS = 3,
};

inline constexpr uint32_t SOUNDFILE_HEADER_BYTES = 32;
// Where the header keeps what the player reads: the sample-clock divisor, a
// little-endian word of which the player mostly takes the low byte, and the
// type. The other bytes are not read.
inline constexpr unsigned HEADER_DIVISOR_OFFSET = 0;
inline constexpr unsigned HEADER_DIVISOR_HIGH_OFFSET = 1;
inline constexpr unsigned HEADER_FILE_TYPE_OFFSET = 6;

// True for the delta-coded types 2 and 3.
constexpr bool is_delta_type(uint8_t file_type) {
  return file_type == SF_NATIVE_DELTA || file_type == SF_CONVERTED_PAS;
}

// Starting values of the mask counter; a file plays right only with the value
// its encoder used, so the encoder takes them from here too.
inline constexpr uint8_t SCRAMBLE_START_CONVERTED_SB = 0x5A;
inline constexpr uint8_t SCRAMBLE_START_DELTA = 0xA7;

// The built-in starting value of the mask counter for a file of this type:
// type 0's, or the delta types' for 2 and 3. Other types do not use the
// counter; they get type 0's.
constexpr uint8_t builtin_scramble_start(uint8_t file_type) {
  return is_delta_type(file_type) ? SCRAMBLE_START_DELTA : SCRAMBLE_START_CONVERTED_SB;
}

// The delta decoder's level before the first code of a file.
inline constexpr uint8_t DELTA_START_LEVEL = 16;

inline constexpr std::array<uint8_t, 4> TWO_BIT_LEVELS = {0, 3, 5, 7};
inline constexpr std::array<uint8_t, 16> DELTA_STEPS = {10, 7, 5, 4, 3, 2, 1, 0,
                                                        0,  1, 2, 3, 4, 5, 7, 10};

struct SoundfileHeader {
  uint8_t divisor = 0;        // byte 0: sample-clock divisor
  uint16_t divisor_word = 0;  // bytes 0 and 1, little-endian
  uint8_t file_type = 0;      // byte 6: SoundfileType, any value
};

// Reads the three header bytes that matter; validates nothing.
SoundfileHeader parse_soundfile_header(const uint8_t* first_32_bytes);
// Writes a header that plays with this divisor and type: the divisor word's
// high byte and every byte not read are 0.
void write_soundfile_header(uint8_t* first_32_bytes, uint8_t divisor, uint8_t file_type);

// 2 for the 4-bit types 0, 2 and 3, 4 for every other value.
unsigned codes_per_byte(uint8_t file_type);

// How long the codes of a soundfile of file_bytes bytes (header included)
// with this header play, in seconds; 0 for a file without codes or with a
// divisor of 0.
double soundfile_play_seconds(uint64_t file_bytes, const SoundfileHeader& header);

// The per-code operations below run on every timer tick; they are defined
// here so that the tick handlers inline them.

// True for the 4-bit types 0, 2 and 3; every other value decodes as 2-bit.
constexpr bool is_four_bit_type(uint8_t file_type) {
  return file_type == SF_CONVERTED_SB || file_type == SF_NATIVE_DELTA ||
         file_type == SF_CONVERTED_PAS;
}

// The raw code at index within byte: nibbles high first for the 4-bit types,
// bit pairs from the top for every other type. Index is taken modulo the
// byte's code count.
inline uint8_t extract_code(uint8_t byte, unsigned index, uint8_t file_type) {
  if (is_four_bit_type(file_type)) return (index & 1) == 0 ? byte >> 4 : byte & 0x0F;
  return (byte >> (6 - 2 * (index & 3))) & 0x03;
}

// Moves the mask counter on by one nibble, wrapping at 256.
inline void scramble_step(uint8_t& scramble_counter) { ++scramble_counter; }

// The 4-bit mask of the counter's current value: high nibble XOR low nibble.
constexpr uint8_t code_mask(uint8_t scramble_counter) {
  return (scramble_counter >> 4) ^ (scramble_counter & 0x0F);
}

// Applies one 4-bit delta code: min(level + step, peak) for codes 8 to 15,
// max(level - step, 1) for codes 0 to 7. Stores and returns the new level.
// The sums are compared as true values, never wrapped to 8 bits. Both moves
// are worked out and one is taken by a mask: the direction is data, and a
// branch on it would be mispredicted half the time on every tick.
inline uint8_t apply_delta(uint8_t& delta_level, uint8_t peak_level, uint8_t code) {
  constexpr int LOWEST_LEVEL = 1;
  constexpr int RAISING_BIT_SHIFT = 3;  // codes 8 to 15 have bit 3 set
  const uint8_t nibble = code & 0x0F;
  const int step = DELTA_STEPS[nibble];
  const int sum = delta_level + step;
  const int difference = delta_level - step;
  const int raised = sum < peak_level ? sum : peak_level;
  const int lowered = difference >= LOWEST_LEVEL ? difference : LOWEST_LEVEL;
  const int raising = -(nibble >> RAISING_BIT_SHIFT);  // all ones for codes 8 to 15
  delta_level = static_cast<uint8_t>((raised & raising) | (lowered & ~raising));
  return delta_level;
}

}  // namespace korvus
