/*
 * Turns korvus's arguments into a ParsedCommandLine, and offers the level, rate and scramble-start
 * parsers as functions of their own. parse_command_line gives split_options the option table and
 * two callbacks: one passes a named option to apply_level_option, set_flag or apply, the other
 * collects the remaining arguments for the player. What is wrong travels back as text, and an
 * empty text means success. Checks that compare options wait until the line has been split, so the
 * order of the options does not matter to them, and each is skipped once an error stands.
 */
#include "host/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "audio/signal_chain.h"
#include "cli/vocabulary.h"
#include "output/file_sink.h"

namespace korvus::host {

namespace {

using cli::OptionSpec;
using cli::parse_whole_number;
using cli::split_options;
using cli::Takes;

// An option added here also needs a branch in apply, if it takes a value, or a line in set_flag,
// if it takes none: both pass over a name they do not know without an error. --normalize and
// --gain are missing because they come from LEVEL_OPTION_SPECS, which other programs can use too.
constexpr OptionSpec OWN_OPTIONS[] = {
    {"output", Takes::value},
    {"card", Takes::value},
    {"rate", Takes::value},
    {"audio-driver", Takes::value},
    {"audio-device", Takes::value},
    {"port-log", Takes::value},
    {"jobs", Takes::value},
    {"quiet", Takes::nothing},
    {"help", Takes::nothing},
    {"version", Takes::nothing},
    {"scramble-start", Takes::value},
    {"verbose", Takes::nothing},
    {"playlist", Takes::nothing},
    {"format", Takes::value},
    // The old spelling of --jobs, kept for a release.
    {"threads", Takes::value},
};

// Joins korvus's own options and the shared level options into the one list that split_options is
// given.
std::vector<OptionSpec> all_options() {
  std::vector<OptionSpec> specs(std::begin(OWN_OPTIONS), std::end(OWN_OPTIONS));
  specs.insert(specs.end(), std::begin(LEVEL_OPTION_SPECS), std::end(LEVEL_OPTION_SPECS));
  return specs;
}

// A decimal number, sign and fraction allowed, from min to max, or nullopt.
std::optional<double> parse_decibels(std::string_view text, double min, double max) {
  // A gain may be written with its sign, "+3" as "-3".
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  // from_chars reads a leading minus but no plus, hence the removal above. "+3" becomes "3", while
  // "+-3" keeps its plus and fails here.
  double number = 0.0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use, so "3dB" yields 3 with end short of the
  // text's end and is refused. It also reads "inf" and "nan"; the finite test is needed because a
  // NaN would pass both range comparisons.
  if (text.empty() || failure != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(number) || number < min || number > max) {
    return std::nullopt;
  }
  return number;
}

// Stores one option's value; an error text when the value is wrong.
std::string apply(HostOptions& options, std::string_view name, const std::string& value) {
  // Refuses "--card=" and the like in one place. It also means that an empty audio_driver or
  // audio_device can later be read as "not given".
  if (value.empty()) return "--" + std::string(name) + " needs a value";
  if (name == "output") {
    // "-" has no extension to check, so it is let through by name before the extension decides.
    if (value != STANDARD_OUTPUT_NAME && !output::is_supported_output_path(value)) {
      return "--output needs a file name ending in .wav, .flac or .aiff, or '-' for standard"
             " output, not '" +
             value + "'";
    }
    options.output_path = value;
  } else if (name == "format") {
    if (value == "wav") {
      options.stream_format = StreamOutput::wav;
    } else if (value == "flac") {
      options.stream_format = StreamOutput::flac;
    } else {
      return "--format must be 'wav' or 'flac', not '" + value + "'";
    }
    // Remembered apart from the format itself, since wav is also the default: without this,
    // "--format=wav" for a named file could not be told from no --format at all.
    options.format_given = true;
  } else if (name == "card") {
    if (value == "sb") {
      options.card = CardOption::sound_blaster;
    } else if (value == "none") {
      options.card = CardOption::none;
    } else {
      return cli::wrong_value(name, "'sb' or 'none'", value);
    }
  } else if (name == "rate") {
    const std::optional<uint32_t> rate = parse_rate_hz(value);
    if (!rate) return cli::wrong_value(name, RATE_WANTED, value);
    // rate_given is set with the rate, so that asking for 48000 differs from leaving the default
    // 48000 in place.
    options.rate_hz = *rate;
    options.rate_given = true;
  } else if (name == "jobs" || name == "threads") {
    // 0 is refused although it is the field's default, where it means that the render chooses. The
    // 64 in the message is typed out and must change together with MAX_RENDER_THREADS.
    const std::optional<uint32_t> threads = parse_whole_number(value, 1, MAX_RENDER_THREADS);
    if (!threads) {
      return cli::wrong_value(name, "a whole number from 1 to 64", value);
    }
    options.threads = *threads;
  } else if (name == "audio-driver") {
    options.audio_driver = value;
  } else if (name == "audio-device") {
    options.audio_device = value;
  } else if (name == "port-log") {
    options.port_log_path = value;
  } else if (name == "scramble-start") {
    const std::string error =
        apply_scramble_start(value, options.scramble_start_mode, options.scramble_start);
    if (!error.empty()) return error;
  }
  // An empty text means the value was stored. A name that matches no branch ends here as well.
  return {};
}

// For options without a value. They can be switched on but not off again, so repeating one changes
// nothing.
void set_flag(HostOptions& options, std::string_view name) {
  if (name == "quiet") options.quiet = true;
  if (name == "verbose") options.verbose = true;
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
  if (name == "playlist") options.playlist = true;
}

}  // namespace

// start is written for a number alone: "60", "0x3C" and "3Ch" each set mode to given and start to
// 60, while "auto" and "builtin" leave start as it was, so it counts only when mode is given. A
// wrong value changes neither.
std::string apply_scramble_start(const std::string& value, ScrambleStartMode& mode,
                                 uint8_t& start) {
  // Compared with their ends, so that the words stay whole in the program
  // (a package check reads its strings for misspellings).
  if (std::strcmp(value.c_str(), "auto") == 0) {
    mode = ScrambleStartMode::automatic;
  } else if (std::strcmp(value.c_str(), "builtin") == 0) {
    mode = ScrambleStartMode::builtin;
  } else if (const std::optional<uint8_t> given = cli::parse_scramble_start(value)) {
    mode = ScrambleStartMode::given;
    start = *given;
  } else {
    return cli::wrong_value("scramble-start",
                            "'auto', 'builtin' or a number from 0 to 255 (60, 0x3C or 3Ch)", value);
  }
  return {};
}

// RATE_WANTED and the help text spell this range out in digits, so they must follow if the
// renderer's limits change.
std::optional<uint32_t> parse_rate_hz(std::string_view text) {
  return parse_whole_number(text, audio::MIN_RATE_HZ, audio::MAX_RATE_HZ);
}

// value is nullopt for a bare --normalize, which differs from the empty text of "--normalize=":
// the first switches normalising on, the second fails as a number.
std::string apply_level_option(LevelOptions& level, std::string_view name,
                               const std::optional<std::string>& value) {
  if (name == "normalize") {
    if (!value) {
      // target_lufs is left alone, so a bare --normalize after --normalize=-16 still aims at -16,
      // and without an earlier number at the default -18.
      level.normalize = NormalizeMode::on;
    } else if (*value == "off") {
      level.normalize = NormalizeMode::off;
    } else if (const std::optional<double> lufs =
                   parse_decibels(*value, MIN_TARGET_LUFS, MAX_TARGET_LUFS)) {
      level.normalize = NormalizeMode::on;
      level.target_lufs = *lufs;
    } else {
      return "--normalize takes 'off' or a loudness in LUFS from -70 to -5, not '" + *value + "'";
    }
  } else if (name == "gain") {
    // A missing value takes the same path as an unreadable one, and the message then shows it as
    // ''. The limits are symmetric: -60 and 60 pass, 60.5 does not.
    const std::optional<double> gain =
        value ? parse_decibels(*value, -MAX_GAIN_DB, MAX_GAIN_DB) : std::nullopt;
    if (!gain)
      return "--gain must be a number of dB from -60 to 60, not '" + value.value_or("") + "'";
    level.gain_db = *gain;
  }
  return {};
}

std::string check_level_options(const LevelOptions& level) {
  // Only an explicit request to normalise clashes with a gain. "--gain=3 --normalize=off" passes,
  // and so does --gain alone, where the mode is still by_output and normalizes() gives way to the
  // gain.
  if (level.gain_db && level.normalize == NormalizeMode::on) {
    return "--gain gives a fixed gain and --normalize a measured one; choose one of them";
  }
  return {};
}

// Errors are returned in the result and not printed, and options may be partly filled when error
// is set, so callers must look at error first.
ParsedCommandLine parse_command_line(std::span<const std::string> arguments) {
  ParsedCommandLine parsed;
  HostOptions& options = parsed.options;
  const std::vector<OptionSpec> specs = all_options();
  parsed.error = split_options(
      arguments, specs,
      [&parsed](std::string_view name, const std::optional<std::string>& value) {
        if (name == "threads") parsed.notes.push_back("--threads is deprecated; use --jobs");
        // Taken before the test for a missing value: a bare --normalize has none and would
        // otherwise go to set_flag, which does not know it and would drop it.
        if (name == "normalize" || name == "gain") {
          return apply_level_option(parsed.options.level, name, value);
        }
        if (!value) {
          set_flag(parsed.options, name);
          // Spelt as a std::string because the lambda's return type is deduced, and its return
          // statements must agree on it.
          return std::string();
        }
        return apply(parsed.options, name, *value);
      },
      [&options](const std::string& argument) { options.player_arguments.push_back(argument); });
  if (parsed.error.empty()) parsed.error = check_level_options(options.level);
  // Has to wait for the whole line, since --output=- may come after --format.
  if (parsed.error.empty() && options.format_given && !renders_to_stdout(options)) {
    parsed.error =
        "--format goes with --output=- (standard output); a file's extension gives its format";
  }
  // Holds for --output=- too, because output_path is then set to "-" and no audio device is opened
  // for playing.
  if (parsed.error.empty() && options.output_path &&
      (!options.audio_driver.empty() || !options.audio_device.empty())) {
    parsed.error =
        "--audio-driver and --audio-device choose the device for live playback and do"
        " nothing with --output; leave them out, or leave out --output to play live";
  }
  return parsed;
}

// The adjacent literals are joined by the compiler; the std::string around LEVEL_OPTIONS_HELP is
// what lets + join the three parts. Ranges and defaults are plain text here and must be kept in
// step with the constants they describe.
std::string help_text() {
  return "Usage: korvus [OPTION]... FILE [OPTIONS] [OPTIONS]\n"
         "  or:  korvus [OPTION]... --playlist FILE... [OPTIONS]...\n"
         "Plays a soundfile through a virtual PC's speaker or Sound Blaster.\n"
         "\n"
         "Player arguments (after the file name, up to two):\n"
         "  V1 .. V9            speaker volume\n"
         "  S                   play through the Sound Blaster (probed first)\n"
         "\n"
         "Host options (anywhere; '--' ends them):\n"
         "  --output=FILE       render to FILE (.wav, .flac or .aiff) instead of the audio\n"
         "                      device; '-' renders to standard output, for a pipe, and\n"
         "                      the player's text then goes to stderr\n"
         "  --format=wav|flac   what --output=- writes (default wav)\n"
         "  --card=sb|none      what answers at port 220h (default sb); the player's S\n"
         "                      plays through it (what korvus-convert and korvus-encode\n"
         "                      call --device=sb), and with none S finds no card\n"
         "  --rate=HZ           output sample rate, 8000 to 192000 (default 48000)\n"
         "  --jobs=N            threads of a render to a file: 1 keeps one; 2 runs the\n"
         "                      virtual PC and the renderer side by side; 3 (or more) also\n"
         "                      writes the file on its own (default: for files longer\n"
         "                      than a few seconds, one more for each idle processor,\n"
         "                      up to 3 for FLAC and 2 for WAV or AIFF, whose writing\n"
         "                      is only a copy)\n" +
         std::string(LEVEL_OPTIONS_HELP) +
         "                      (live playback normalises by default, measuring up to\n"
         "                      its first minute; a render to a file keeps the fixed\n"
         "                      gains unless --normalize or --gain is given)\n"
         "  --audio-driver=NAME SDL audio driver for live playback\n"
         "  --audio-device=NAME SDL audio device for live playback\n"
         "  --port-log=FILE     write every port access and interrupt to FILE\n"
         "  --scramble-start=auto|builtin|N\n"
         "                      the mask counter's starting value for types 0, 2 and 3:\n"
         "                      found in the file (default; the built-in value when\n"
         "                      unsure), the built-in value, or N (0 to 255, also\n"
         "                      written 0x3C or 3Ch)\n"
         "  --verbose           say on stderr which starting value is used, and why, and\n"
         "                      the loudness measured where the sound is normalised\n"
         "  --playlist          play the files among the arguments one after another;\n"
         "                      the other arguments are option arguments for every file\n"
         "  --quiet             no status line\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Keys while playing: Space pause, Left/Right seek 5 s, Down/Up seek 60 s,\n"
         "n or Enter next file, p previous, 9/0 volume down/up, m mute, q or ESC stop,\n"
         "? show the keys.\n"
         "Host options are spelt out whole and start with '--': every shorter word (-S,\n"
         "/s, V7) is the player's and reaches it as given, so korvus takes no -h or -V.\n"
         "--threads, the old name of --jobs, still works for this release, with a note.\n"
         "Exit status: 0 played, 1 error (with --playlist: any file failed), 2 wrong option.\n";
}

}  // namespace korvus::host
