// The host options: everything on the command line that starts with "--",
// which configures the virtual PC and the output, never the player's logic.
// The arguments left over go to the player unchanged and in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_splitter.h"
#include "playback/scramble_start.h"

namespace korvus::host {

enum class CardOption : uint8_t { sound_blaster, none };

inline constexpr uint32_t DEFAULT_RATE_HZ = 48000;
// --jobs: 0 (the default) lets a file render choose.
inline constexpr uint32_t MAX_RENDER_THREADS = 64;

using playback::ScrambleStartMode;

// Reads a --scramble-start value (auto, builtin or a starting value) into
// mode and start; returns what is wrong with it, or an empty text.
std::string apply_scramble_start(const std::string& value, ScrambleStartMode& mode, uint8_t& start);

// How loud a run plays: measured and brought to a target (--normalize), a
// fixed gain (--gain), or the devices' fixed gains alone (--normalize=off).
// By default live playback normalises and a render to a file does not.
enum class NormalizeMode : uint8_t { by_output, on, off };
inline constexpr double MIN_TARGET_LUFS = -70.0;
inline constexpr double MAX_TARGET_LUFS = -5.0;
inline constexpr double MAX_GAIN_DB = 60.0;

struct LevelOptions {
  NormalizeMode normalize = NormalizeMode::by_output;
  double target_lufs = -18.0;
  std::optional<double> gain_db;  // --gain: fixed, no normalising

  // Whether a run to a file (or live) measures its sound and normalises.
  bool normalizes(bool to_file) const {
    if (gain_db) return false;
    return normalize == NormalizeMode::on || (normalize == NormalizeMode::by_output && !to_file);
  }
};

// --output=- writes to standard output in this format (--format).
enum class StreamOutput : uint8_t { wav, flac };
inline const std::string STANDARD_OUTPUT_NAME = "-";

struct HostOptions {
  // A file, or STANDARD_OUTPUT_NAME for standard output.
  std::optional<std::string> output_path;
  StreamOutput stream_format = StreamOutput::wav;
  bool format_given = false;
  CardOption card = CardOption::sound_blaster;
  uint32_t rate_hz = DEFAULT_RATE_HZ;
  // Whether --rate was given; without it live playback takes the device's own rate.
  bool rate_given = false;
  uint32_t threads = 0;
  std::string audio_driver;
  std::string audio_device;
  std::optional<std::string> port_log_path;
  bool quiet = false;
  bool verbose = false;
  ScrambleStartMode scramble_start_mode = ScrambleStartMode::automatic;
  uint8_t scramble_start = 0;  // the value given, for ScrambleStartMode::given
  LevelOptions level;
  bool playlist = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> player_arguments;
};

// True when the options render to standard output.
inline bool renders_to_stdout(const HostOptions& options) {
  return options.output_path == STANDARD_OUTPUT_NAME;
}

struct ParsedCommandLine {
  HostOptions options;
  std::string error;               // empty when the command line is right
  std::vector<std::string> notes;  // one for each old spelling used
};

// An output rate as --rate takes it (the renderer's range, audio::MIN_RATE_HZ
// to audio::MAX_RATE_HZ); RATE_WANTED is what --rate must be.
std::optional<uint32_t> parse_rate_hz(std::string_view text);
inline const std::string RATE_WANTED = "a whole number of Hz from 8000 to 192000";

// Splits the arguments (program name left out) into host options and the
// player's arguments, and checks every host option's form.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments);

// --normalize[=LUFS|off] and --gain=DB, for every program that renders.
inline constexpr cli::OptionSpec LEVEL_OPTION_SPECS[] = {{"normalize", cli::Takes::optional_value},
                                                         {"gain", cli::Takes::value}};
// Takes one of them (value nullopt for a bare --normalize); returns what is
// wrong with it, or an empty text. Checks nothing across options.
std::string apply_level_option(LevelOptions& level, std::string_view name,
                               const std::optional<std::string>& value);
// What is wrong with the level options together, or an empty text.
std::string check_level_options(const LevelOptions& level);
// --normalize and --gain in a program's --help.
inline constexpr const char* LEVEL_OPTIONS_HELP =
    "  --normalize[=LUFS|off]\n"
    "                      measure the sound first and play it at LUFS integrated\n"
    "                      loudness (default -18), its true peak at most -1 dBTP;\n"
    "                      off: the devices' fixed gains\n"
    "  --gain=DB           a fixed gain in dB (-60 to 60) instead of normalising\n";

// The text of --help.
std::string help_text();

}  // namespace korvus::host
