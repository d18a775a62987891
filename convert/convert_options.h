// The command line of korvus-convert: the files and folders to convert and
// how, in GNU-style options (cli/gnu_options.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"

namespace korvus::convert {

enum class OutputFormat : uint8_t { wav, flac, aiff };
enum class Device : uint8_t { speaker, blaster };

struct ConvertOptions {
  std::vector<std::string> inputs;        // files and folders, in their order
  std::optional<std::string> output_dir;  // or in_place
  bool in_place = false;
  bool recursive = false;
  OutputFormat format = OutputFormat::flac;
  uint32_t rate_hz = host::DEFAULT_RATE_HZ;
  Device device = Device::speaker;
  std::optional<uint32_t> volume;  // 1 to 9; the player's default without
  host::LevelOptions level;        // a file render's: fixed gains unless asked
  uint32_t jobs = 0;               // 0: one per CPU the process may use
  bool overwrite = false;
  bool quiet = false;
  bool verbose = false;
  std::optional<std::string> log_path;
  // --scramble-start, as korvus takes it.
  host::ScrambleStartMode scramble_start_mode = host::ScrambleStartMode::automatic;
  uint8_t scramble_start = 0;
  bool help = false;
  bool version = false;
};

struct ParsedConvertLine {
  ConvertOptions options;
  std::string error;  // empty when the command line is right
};

// Reads the arguments (program name left out): options anywhere, short or
// long or a long one's unique beginning, "--" ends them, the rest are
// inputs. Checks that there is something to convert and exactly one of
// --output-dir and --in-place.
ParsedConvertLine parse_convert_line(std::span<const std::string> arguments);

std::string convert_help_text();

// The extension of the output files, dot included.
std::string_view extension_of(OutputFormat format);

// The player's arguments that render `input` as the options say: the file
// name, then V and the volume and S for the Sound Blaster when asked for.
std::vector<std::string> player_arguments(const ConvertOptions& options, const std::string& input);

}  // namespace korvus::convert
