#include "host/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "audio/file_sink.h"

namespace korvus::host {

namespace {

enum class Takes : uint8_t { nothing, value };

struct OptionSpec {
  std::string_view name;
  Takes takes;
};

constexpr OptionSpec OPTIONS[] = {
    {"output", Takes::value},       {"card", Takes::value},         {"rate", Takes::value},
    {"audio-driver", Takes::value}, {"audio-device", Takes::value}, {"port-log", Takes::value},
    {"quiet", Takes::nothing},      {"help", Takes::nothing},       {"version", Takes::nothing},
};

// Stores one option's value; an error text when the value is wrong.
std::string apply(HostOptions& options, std::string_view name, const std::string& value) {
  if (value.empty()) return "--" + std::string(name) + " needs a value";
  if (name == "output") {
    if (!audio::is_supported_output_path(value)) {
      return "--output needs a file name ending in .wav, .flac or .aiff, not '" + value + "'";
    }
    options.output_path = value;
  } else if (name == "card") {
    if (value == "sb") {
      options.card = CardOption::sound_blaster;
    } else if (value == "none") {
      options.card = CardOption::none;
    } else {
      return "--card must be 'sb' or 'none', not '" + value + "'";
    }
  } else if (name == "rate") {
    uint32_t rate = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), rate);
    if (failure != std::errc() || end != value.data() + value.size() || rate < MIN_RATE_HZ ||
        rate > MAX_RATE_HZ) {
      return "--rate must be a whole number of Hz from 8000 to 192000, not '" + value + "'";
    }
    options.rate_hz = rate;
  } else if (name == "audio-driver") {
    options.audio_driver = value;
  } else if (name == "audio-device") {
    options.audio_device = value;
  } else if (name == "port-log") {
    options.port_log_path = value;
  }
  return {};
}

void set_flag(HostOptions& options, std::string_view name) {
  if (name == "quiet") options.quiet = true;
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
}

}  // namespace

ParsedCommandLine parse_command_line(std::span<const std::string> arguments) {
  ParsedCommandLine parsed;
  HostOptions& options = parsed.options;
  bool host_options_ended = false;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (host_options_ended || !argument.starts_with("--")) {
      options.player_arguments.push_back(argument);
      continue;
    }
    if (argument == "--") {
      host_options_ended = true;
      continue;
    }
    const std::string_view text = std::string_view(argument).substr(2);
    const size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    const auto spec = std::find_if(std::begin(OPTIONS), std::end(OPTIONS),
                                   [&](const OptionSpec& option) { return option.name == name; });
    if (name.empty()) {
      parsed.error = "'" + argument +
                     "' has no option name after '--' (a file of that name is played with"
                     " '-- " +
                     argument + "')";
      return parsed;
    }
    if (spec == std::end(OPTIONS)) {
      parsed.error = "unknown option '--" + std::string(name) + "'";
      return parsed;
    }
    if (spec->takes == Takes::nothing) {
      if (equals != std::string_view::npos) {
        parsed.error = "--" + std::string(name) + " takes no value";
        return parsed;
      }
      set_flag(options, name);
      continue;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(text.substr(equals + 1));
    } else if (index + 1 < arguments.size()) {
      value = arguments[++index];
    } else {
      parsed.error = "--" + std::string(name) + " needs a value";
      return parsed;
    }
    parsed.error = apply(options, name, value);
    if (!parsed.error.empty()) return parsed;
  }
  if (options.output_path && (!options.audio_driver.empty() || !options.audio_device.empty())) {
    parsed.error =
        "--audio-driver and --audio-device choose the device for live playback and do"
        " nothing with --output; leave them out, or leave out --output to play live";
  }
  return parsed;
}

std::string help_text() {
  return "Usage: korvus [OPTION]... FILE [OPTIONS] [OPTIONS]\n"
         "Plays a soundfile through a virtual PC's speaker or Sound Blaster.\n"
         "\n"
         "Player arguments (after the file name, up to two):\n"
         "  V1 .. V9            speaker volume\n"
         "  S                   play through the Sound Blaster (probed first)\n"
         "\n"
         "Host options (anywhere; '--' ends them):\n"
         "  --output=FILE       render to FILE (.wav, .flac or .aiff) instead of the audio device\n"
         "  --card=sb|none      what answers at port 220h (default sb)\n"
         "  --rate=HZ           output sample rate, 8000 to 192000 (default 48000)\n"
         "  --audio-driver=NAME SDL audio driver for live playback\n"
         "  --audio-device=NAME SDL audio device for live playback\n"
         "  --port-log=FILE     write every port access and interrupt to FILE\n"
         "  --quiet             no status line\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Press ESC to stop playback. Exit status: 0 played, 1 error, 2 wrong option.\n";
}

}  // namespace korvus::host
