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

struct HostOptions {
  std::optional<std::string> output_path;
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
  bool playlist = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> player_arguments;
};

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

// The text of --help.
std::string help_text();

}  // namespace korvus::host
