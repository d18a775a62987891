// korvus-encode's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode/device_model.h"

namespace korvus::encode {

inline constexpr uint8_t DEFAULT_TYPE = 2;
inline constexpr uint8_t DEFAULT_DIVISOR = 54;  // 22096 codes a second
inline constexpr uint8_t DEFAULT_VOLUME = 9;    // korvus's volume without a V option

struct EncodeOptions {
  uint8_t file_type = DEFAULT_TYPE;
  uint8_t divisor = DEFAULT_DIVISOR;
  std::optional<uint32_t> rate_hz;  // --code-rate as given; divisor holds its nearest divisor
  Target target = Target::speaker;
  uint8_t volume = DEFAULT_VOLUME;
  double gain_db = 0;
  bool normalize = true;
  std::optional<uint8_t> scramble_start;  // none: the type's own
  bool quiet = false;                     // nothing on stdout
  bool verbose = false;                   // what was read and how it was scaled, on stderr
  bool help = false;
  bool version = false;
  std::string input;
  std::string output;
};

struct ParsedEncodeCommandLine {
  EncodeOptions options;
  std::string error;               // empty when the command line is right
  std::vector<std::string> notes;  // for the old spellings used
};

// Reads the arguments (program name left out) in GNU's way
// (cli/gnu_options.h): short and long options, unique beginnings of the
// long ones, "--" to end them.
ParsedEncodeCommandLine parse_encode_command_line(std::span<const std::string> arguments);

// The text of --help.
std::string encode_help_text();

}  // namespace korvus::encode
