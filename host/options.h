// The host options: everything on the command line that starts with "--",
// which configures the virtual PC and the output, never the player's logic.
// The arguments left over go to the player unchanged and in their order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvus::host {

enum class CardOption : uint8_t { sound_blaster, none };

inline constexpr uint32_t MIN_RATE_HZ = 8000;
inline constexpr uint32_t MAX_RATE_HZ = 192000;
inline constexpr uint32_t DEFAULT_RATE_HZ = 48000;

struct HostOptions {
  std::optional<std::string> output_path;
  CardOption card = CardOption::sound_blaster;
  uint32_t rate_hz = DEFAULT_RATE_HZ;
  // Whether --rate was given; without it live playback takes the device's own rate.
  bool rate_given = false;
  std::string audio_driver;
  std::string audio_device;
  std::optional<std::string> port_log_path;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> player_arguments;
};

struct ParsedCommandLine {
  HostOptions options;
  std::string error;  // empty when the command line is right
};

// Splits the arguments (program name left out) into host options and the
// player's arguments, and checks every host option's form.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments);

// The text of --help.
std::string help_text();

}  // namespace korvus::host
