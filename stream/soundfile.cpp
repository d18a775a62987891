/*
 * Picks the divisor and type out of a soundfile's header and works out from them, with the file's
 * size, how long it plays.
 */
#include "stream/soundfile.h"

#include "platform/hardware.h"

namespace korvus {

namespace {
constexpr unsigned DIVISOR_OFFSET = 0;
constexpr unsigned DIVISOR_HIGH_OFFSET = 1;
constexpr unsigned FILE_TYPE_OFFSET = 6;
}  // namespace

SoundfileHeader parse_soundfile_header(const uint8_t* first_32_bytes) {
  SoundfileHeader header;
  header.divisor = first_32_bytes[DIVISOR_OFFSET];
  // Bytes 34h, 12h give 1234h.
  header.divisor_word = static_cast<uint16_t>(first_32_bytes[DIVISOR_OFFSET] |
                                              first_32_bytes[DIVISOR_HIGH_OFFSET] << 8);
  header.file_type = first_32_bytes[FILE_TYPE_OFFSET];
  return header;
}

unsigned codes_per_byte(uint8_t file_type) { return is_four_bit_type(file_type) ? 2 : 4; }

double soundfile_play_seconds(uint64_t file_bytes, const SoundfileHeader& header) {
  // Without the size check the unsigned subtraction below would wrap for a file shorter than its
  // header.
  if (header.divisor == 0 || file_bytes <= SOUNDFILE_HEADER_BYTES) return 0;
  // Every code lasts one sample clock, `divisor` timer clocks.
  const double codes =
      double(file_bytes - SOUNDFILE_HEADER_BYTES) * codes_per_byte(header.file_type);
  // 1032 bytes of a 2-bit type hold 4000 codes; at divisor 100 they last 400000 timer clocks.
  return codes * header.divisor / TIMER_CLOCK_HZ;
}

}  // namespace korvus
