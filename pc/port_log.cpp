/*
 * Builds each log line in a small stack buffer and passes it to fwrite in one call. The helpers
 * write at a pointer and return the end of their text, so the parts chain from left to right and
 * the line needs no terminator. Callers must have set a file, since file_ is used unchecked.
 */
#include "pc/port_log.h"

#include <charconv>
#include <cstring>

namespace korvus::pc {

namespace {

// A clock has at most 20 digits; the rest of a line is at most 20 bytes.
constexpr std::size_t CLOCK_DIGITS = 20;
constexpr std::size_t LINE_BYTES = CLOCK_DIGITS + 20;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

char* put_clock(char* at, timeline::VirtualTime time) {
  return std::to_chars(at, at + CLOCK_DIGITS, timeline::whole_clocks(time)).ptr;
}

char* put_hex(char* at, unsigned value, int digits) {
  // The highest digit comes first and zeros are kept: 388h in four digits uses shifts 12, 8, 4 and
  // 0 and gives 0388.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    *at++ = HEX_DIGITS[(value >> shift) & 0xF];
  return at;
}

}  // namespace

void PortLog::access(timeline::VirtualTime at, const char* kind, Port port, uint8_t value) {
  char line[LINE_BYTES];
  char* end = put_clock(line, at);
  const std::size_t kind_bytes = std::strlen(kind);
  std::memcpy(end, kind, kind_bytes);
  end = put_hex(end + kind_bytes, port, 4);
  *end++ = ' ';
  end = put_hex(end, value, 2);
  *end++ = '\n';
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), file_);
}

void PortLog::irq(timeline::VirtualTime at, int line_number) {
  char line[LINE_BYTES];
  char* end = put_clock(line, at);
  std::memcpy(end, " irq ", 5);
  end = std::to_chars(end + 5, line + LINE_BYTES, line_number).ptr;
  *end++ = '\n';
  std::fwrite(line, 1, static_cast<std::size_t>(end - line), file_);
}

}  // namespace korvus::pc
