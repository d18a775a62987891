#include "files/shown_name.h"

#include <unistd.h>

#include <cstdint>

namespace korvus::files {

namespace {

constexpr uint8_t LAST_C0_CONTROL = 0x1F;
constexpr uint8_t DELETE = 0x7F;
constexpr uint8_t C1_SEQUENCE_INTRODUCER = 0x9B;

bool is_control(uint8_t byte) {
  return byte <= LAST_C0_CONTROL || byte == DELETE || byte == C1_SEQUENCE_INTRODUCER;
}

}  // namespace

std::string without_control_characters(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (is_control(static_cast<uint8_t>(c))) c = '?';
  }
  return shown;
}

std::string shown_on(std::FILE* stream, std::string_view text) {
  if (stream != nullptr && ::isatty(::fileno(stream)) == 1) return without_control_characters(text);
  return std::string(text);
}

}  // namespace korvus::files
