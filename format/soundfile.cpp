/*
 * Reads and writes the header through one set of offsets and turns a file's size and divisor into
 * a playing time.
 */
#include "format/soundfile.h"

#include <algorithm>

#include "platform/hardware.h"

namespace korvus {

SoundfileHeader parse_soundfile_header(const uint8_t* first_32_bytes) {
  SoundfileHeader header;
  header.divisor = first_32_bytes[HEADER_DIVISOR_OFFSET];
  header.divisor_word = static_cast<uint16_t>(first_32_bytes[HEADER_DIVISOR_OFFSET] |
                                              first_32_bytes[HEADER_DIVISOR_HIGH_OFFSET] << 8);
  header.file_type = first_32_bytes[HEADER_FILE_TYPE_OFFSET];
  return header;
}

void write_soundfile_header(uint8_t* first_32_bytes, uint8_t divisor, uint8_t file_type) {
  std::fill_n(first_32_bytes, SOUNDFILE_HEADER_BYTES, uint8_t{0});
  first_32_bytes[HEADER_DIVISOR_OFFSET] = divisor;
  first_32_bytes[HEADER_FILE_TYPE_OFFSET] = file_type;
}

unsigned codes_per_byte(uint8_t file_type) { return is_four_bit_type(file_type) ? 2 : 4; }

double soundfile_play_seconds(uint64_t file_bytes, const SoundfileHeader& header) {
  // The size test also keeps the unsigned subtraction below from wrapping when the file is shorter
  // than its header.
  if (header.divisor == 0 || file_bytes <= SOUNDFILE_HEADER_BYTES) return 0;
  // Every code lasts one sample clock, `divisor` timer clocks.
  const double codes =
      double(file_bytes - SOUNDFILE_HEADER_BYTES) * codes_per_byte(header.file_type);
  // A 132-byte file of type 2 has 100 payload bytes, so 200 codes; at divisor 100 they last 20000
  // timer clocks.
  return codes * header.divisor / TIMER_CLOCK_HZ;
}

}  // namespace korvus
