// What korvus-info tells about a soundfile before it is played: pure logic
// over the file's length and its first bytes, and the two ways of writing
// it out (text as soxi writes it, and JSON for scripts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/foreign_file.h"
#include "format/scramble_finder.h"

namespace korvus::info {

struct FileInfo {
  std::string path;
  int64_t size_bytes = 0;
  bool has_header = false;  // more than 32 bytes: a header and some payload
  uint8_t divisor = 0;
  uint16_t divisor_word = 0;
  uint8_t file_type = 0;
  std::string speaker_name;  // the format's name as the report prints it
  std::string blaster_name;  // ... through the Sound Blaster
  // What the codes are, in words: "4-bit deltas, masked", "2-bit levels".
  std::string encoding;
  unsigned bits_per_code = 0;
  unsigned channels = 1;
  uint64_t codes = 0;
  // Only for a divisor of 1 or more.
  std::optional<double> code_rate_hz;
  std::optional<double> bit_rate;                 // bits a second
  std::optional<unsigned> sampling_frequency_hz;  // as the report prints it
  std::optional<double> play_seconds;
  std::optional<std::string> reported_play_time;  // "1 mins, 23 secs"
  // Only for the masked types 0, 2 and 3.
  std::optional<ScrambleGuess> scramble;
  uint8_t builtin_start = 0;
  uint8_t used_start = 0;  // what korvus uses with --scramble-start=auto
  std::optional<ForeignFile> foreign;
  std::vector<std::string> warnings;
};

// Describes a file of size_bytes whose first bytes are `start` (the header
// and what read_scramble_prefix reads of the payload, fewer for a short
// file).
FileInfo describe(const std::string& path, int64_t size_bytes, std::span<const uint8_t> start);

// A play time as h:mm:ss.ss ("1:02:03.45").
std::string clock_time(double seconds);

// The description as lines of "Name : value", soxi's way.
std::string as_text(const FileInfo& info);
// One JSON object, always valid UTF-8: a name's bytes that are not UTF-8
// become U+FFFD in "path", and "path_bytes" then holds every byte of the
// name in hex, so that nothing is lost. With the error, an object for a
// file that failed.
std::string as_json(const FileInfo& info);
std::string error_as_json(const std::string& path, const std::string& error);

}  // namespace korvus::info
