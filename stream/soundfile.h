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

// Starting values of the mask counter; a file plays right only with the value
// its encoder used, so the encoder takes them from here too.
inline constexpr uint8_t SCRAMBLE_START_CONVERTED_SB = 0x5A;
inline constexpr uint8_t SCRAMBLE_START_DELTA = 0xA7;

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

// 2 for the 4-bit types 0, 2 and 3, 4 for every other value.
unsigned codes_per_byte(uint8_t file_type);

// The raw code at index within byte: nibbles high first for the 4-bit types,
// bit pairs from the top for every other type.
uint8_t extract_code(uint8_t byte, unsigned index, uint8_t file_type);

// Moves the mask counter on by one nibble, wrapping at 256.
void scramble_step(uint8_t& scramble_counter);

// The 4-bit mask of the counter's current value: high nibble XOR low nibble.
uint8_t code_mask(uint8_t scramble_counter);

// Applies one 4-bit delta code: min(level + step, peak) for codes 8 to 15,
// max(level - step, 1) for codes 0 to 7. Stores and returns the new level.
uint8_t apply_delta(uint8_t& delta_level, uint8_t peak_level, uint8_t code);

}  // namespace korvus
