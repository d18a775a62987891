// What the front end's tests share: the player's fixed texts, written out
// here on their own so that a change to the product's copy shows, and
// soundfiles made to order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korvus::testing {

inline const std::string BANNER =
    "Orvanex / SoundBlaster / Pro AudioSpectrum Playback Utility\n"
    "Version 2.17 (Beta) August 28, 1991\n"
    "\n"
    "This version plays both the old and new Orvanex Soundfile formats along\n"
    "with SoundBlaster and Pro AudioSpectrum files converted by the Orvanex\n"
    "Converters. Soundfiles can be played through the internal pc speaker\n"
    "OR through the Soundblaster board. This player is compatible with memory\n"
    "managers such as QEMM, 386MAX, and HIMEM.\n"
    "\n"
    "SYNTAX: KORVUS Filename (V)olume 1-9 (S)oundblaster \n"
    "\n";
inline const std::string USAGE =
    "Example: KORVUS MUSIC V7 - Plays file MUSIC at Volume 7 through PC speaker.\n"
    "Example: KORVUS MUSIC S - Plays file MUSIC through the SoundBlaster.\n";

// A 32-byte header with the divisor and type, then the payload.
inline std::vector<uint8_t> soundfile(uint8_t divisor, uint8_t file_type,
                                      const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes(32 + payload.size(), 0);
  bytes[0] = divisor;
  bytes[6] = file_type;
  std::copy(payload.begin(), payload.end(), bytes.begin() + 32);
  return bytes;
}

// Payload bytes that run through every value in a scattered order.
inline std::vector<uint8_t> varied_payload(size_t bytes, unsigned step = 37, unsigned start = 11) {
  std::vector<uint8_t> payload(bytes);
  for (size_t i = 0; i < bytes; ++i) payload[i] = static_cast<uint8_t>(i * step + start);
  return payload;
}

// The speaker widths of a masked 4-bit payload at a volume, one per tick:
// each code for two ticks, 0 where code 0 makes no pulse.
inline std::vector<unsigned> speaker_widths(const std::vector<uint8_t>& payload,
                                            unsigned scramble_start, unsigned volume) {
  std::vector<unsigned> widths;
  unsigned counter = scramble_start;
  for (uint8_t byte : payload) {
    for (const unsigned nibble : {unsigned{byte} >> 4, unsigned{byte} & 15u}) {
      counter = (counter + 1) & 0xFF;
      const unsigned code = nibble ^ ((counter >> 4) ^ (counter & 15));
      const unsigned width = code == 0 ? 0 : code + volume * (code >> 1);
      widths.push_back(width);
      widths.push_back(width);
    }
  }
  return widths;
}

}  // namespace korvus::testing
