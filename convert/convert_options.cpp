/*
 * Turns korvus-convert's arguments into ConvertOptions, and those options later into the player's
 * own arguments. parse_convert_line hands the OPTIONS table to the GNU-style parser, whose
 * callbacks fill the options one by one: level options go to the host's reader, options without a
 * value to set_flag, the others to apply_value. Only when every argument was read without error
 * does check_whole look at the options together. A single error text comes back, and the options
 * are complete only when it is empty.
 */
#include "convert/convert_options.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "cli/gnu_options.h"
#include "cli/vocabulary.h"
#include "host/signals.h"

namespace korvus::convert {

namespace {

// The message for a wrong --jobs and its upper limit in words, "1 to 1024", are written by hand in
// apply_value and must change with this number.
constexpr uint32_t MAX_JOBS = 1024;
// Each worker's temporary output takes a slot, beside korvus's two.
static_assert(MAX_JOBS + 2 <= host::SignalHandling::FILE_SLOTS);

using cli::GnuOption;
using cli::Takes;

// A name added here also needs its branch in apply_value or set_flag: both pass over a name they
// don't know without an error, so the option would be accepted and do nothing. A new name can also
// make a shortened one ambiguous, as "--ver" already is between verbose and version.
constexpr std::array<GnuOption, 17> OPTIONS = {{
    {"output-dir", 'o', Takes::value},
    {"in-place", 0, Takes::nothing},
    {"recursive", 'r', Takes::nothing},
    {"format", 0, Takes::value},
    {"rate", 0, Takes::value},
    {"device", 0, Takes::value},
    {"volume", 0, Takes::value},
    {"normalize", 0, Takes::optional_value},
    {"gain", 0, Takes::value},
    {"jobs", 'j', Takes::value},
    {"overwrite", 0, Takes::nothing},
    {"quiet", 'q', Takes::nothing},
    {"verbose", 'v', Takes::nothing},
    {"log", 0, Takes::value},
    {"scramble-start", 0, Takes::value},
    {"help", 'h', Takes::nothing},
    {"version", 'V', Takes::nothing},
}};

// Stores the value of one option, or returns what is wrong with it. An option given twice
// overwrites its first value, so the last one counts.
std::string apply_value(ConvertOptions& options, std::string_view name, const std::string& value) {
  // Refuses "--log=" or "--output-dir=" here, before an empty path could count as given:
  // check_whole only asks whether output_dir has a value.
  if (value.empty()) return "--" + std::string(name) + " needs a value";
  if (name == "output-dir") {
    options.output_dir = value;
  } else if (name == "format") {
    if (value == "wav") {
      options.format = OutputFormat::wav;
    } else if (value == "flac") {
      options.format = OutputFormat::flac;
    } else if (value == "aiff") {
      options.format = OutputFormat::aiff;
    } else {
      return cli::wrong_value(name, "'wav', 'flac' or 'aiff'", value);
    }
  } else if (name == "rate") {
    const std::optional<uint32_t> rate = host::parse_rate_hz(value);
    if (!rate) return cli::wrong_value(name, host::RATE_WANTED, value);
    options.rate_hz = *rate;
  } else if (name == "device") {
    const std::optional<cli::DeviceChoice> device = cli::parse_device(value);
    if (!device) return cli::device_error(value);
    options.device = *device == cli::DeviceChoice::speaker ? Device::speaker : Device::blaster;
  } else if (name == "volume") {
    // The range keeps the volume to one digit, which player_arguments relies on when it adds the
    // number to '0'. A wrong value leaves nullopt here, and the error returned next ends the
    // parsing.
    options.volume = cli::parse_whole_number(value, 1, 9);
    if (!options.volume) return cli::wrong_value(name, "a digit from 1 to 9", value);
  } else if (name == "jobs") {
    // Zero is refused, since jobs == 0 is how the options say that --jobs was not given and the
    // CPUs decide.
    const std::optional<uint32_t> jobs = cli::parse_whole_number(value, 1, MAX_JOBS);
    if (!jobs) return cli::wrong_value(name, "a whole number from 1 to 1024", value);
    options.jobs = *jobs;
  } else if (name == "log") {
    options.log_path = value;
  } else if (name == "scramble-start") {
    // Fills both the mode and the value, as the option takes words as well as a number; its answer
    // is already an error text or empty.
    return host::apply_scramble_start(value, options.scramble_start_mode, options.scramble_start);
  }
  return {};
}

// Flags are only ever set, so giving one twice changes nothing and no later option takes it back.
void set_flag(ConvertOptions& options, std::string_view name) {
  if (name == "in-place") options.in_place = true;
  if (name == "recursive") options.recursive = true;
  if (name == "overwrite") options.overwrite = true;
  if (name == "quiet") options.quiet = true;
  if (name == "verbose") options.verbose = true;
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
}

// What is missing or contradictory once every argument is read.
std::string check_whole(const ConvertOptions& options) {
  // Help and version need no inputs and no place to write to, so "korvus-convert --help" alone
  // must pass.
  if (options.help || options.version) return {};
  if (options.inputs.empty()) return "no file or folder to convert";
  // The two are equal when both are given (true == true) or neither is (false == false), the two
  // cases to refuse; exactly one given makes them differ.
  if (options.in_place == options.output_dir.has_value()) {
    return "give either --output-dir=DIR or --in-place";
  }
  // Level options can be judged together only now, since they may come in any order on the command
  // line.
  return host::check_level_options(options.level);
}

}  // namespace

// Only the parser's error is kept. Its notes tell of old spellings, and no entry of OPTIONS has a
// replaced_by, so there are none to pass on.
ParsedConvertLine parse_convert_line(std::span<const std::string> arguments) {
  ParsedConvertLine parsed;
  ConvertOptions& options = parsed.options;
  parsed.error =
      cli::parse_gnu_options(
          arguments, OPTIONS,
          [&options](std::string_view name, const std::optional<std::string>& value) {
            // These two are taken out before the test for a value: a bare "--normalize" comes with
            // nullopt and would otherwise end in set_flag, which ignores it.
            if (name == "normalize" || name == "gain") {
              return host::apply_level_option(options.level, name, value);
            }
            if (!value) {
              set_flag(options, name);
              return std::string();
            }
            return apply_value(options, name, *value);
          },
          [&options](const std::string& argument) { options.inputs.push_back(argument); })
          .error;
  // After a parse error the later arguments were not read, so a check now could complain of a
  // missing input that was in fact given.
  if (parsed.error.empty()) parsed.error = check_whole(options);
  return parsed;
}

// Ranges, defaults and short names are written out by hand, so a change to OPTIONS, to the
// defaults in ConvertOptions or to a range in apply_value has to be made here too. The text ends
// in its own line end, as main prints it with fputs, which adds none.
std::string convert_help_text() {
  return "Usage: korvus-convert [OPTION]... FILE_OR_DIR... (--output-dir=DIR | --in-place)\n"
         "Renders soundfiles to sound files on every CPU, as 'korvus --output' does.\n"
         "Folders are searched for .kvs files (any case); the layout under a folder is\n"
         "kept under DIR.\n"
         "\n"
         "  -o, --output-dir=DIR    write the converted files under DIR\n"
         "      --in-place          write each converted file beside its soundfile\n"
         "  -r, --recursive         search the folders' subfolders too\n"
         "      --format=FORMAT     wav, flac or aiff (default flac)\n"
         "      --rate=HZ           output sample rate, 8000 to 192000 (default 48000)\n"
         "      --device=DEVICE     speaker or sb, the Sound Blaster (blaster too; default\n"
         "                          speaker), as korvus plays without or with S\n"
         "      --volume=N          the speaker's volume, 1 to 9 (default: the player's)\n"
         "      --normalize[=LUFS|off]\n"
         "                          measure each file's sound first and write it at LUFS\n"
         "                          integrated loudness (default -18), its true peak at\n"
         "                          most -1 dBTP; off (the default): the fixed gains, as\n"
         "                          'korvus --output'\n"
         "      --gain=DB           a fixed gain in dB (-60 to 60) instead\n"
         "  -j, --jobs=N            files converted at once (default: one per CPU that the\n"
         "                          process may use, as its affinity and control group allow)\n"
         "      --overwrite         replace converted files that exist (default: skip them)\n"
         "      --log=FILE          keep the player's text of every file in FILE\n"
         "      --scramble-start=auto|builtin|N\n"
         "                          the mask counter's starting value for types 0, 2 and\n"
         "                          3, as korvus takes it: found in each file (default),\n"
         "                          the built-in value, or N (0 to 255, also 0x3C or 3Ch)\n"
         "  -q, --quiet             report only the files that failed\n"
         "  -v, --verbose           say how many files are converted at once, and why\n"
         "  -h, --help              show this help and exit\n"
         "  -V, --version           show the version and exit\n"
         "\n"
         "Short options may be bundled (-rq), a value may follow its option as the next\n"
         "argument (-j 4, --jobs 4) or joined (-j4, --jobs=4), a long option may be\n"
         "shortened to any unique beginning (--out=DIR), and '--' ends the options.\n"
         "Exit status: 0 when no file failed, 1 when one did, 2 for a wrong option.\n";
}

std::string_view extension_of(OutputFormat format) {
  switch (format) {
    case OutputFormat::wav:
      return ".wav";
    case OutputFormat::aiff:
      return ".aiff";
    // flac leaves the switch for the return at the end, so that every path returns a text. Without
    // a default case, a compiler can warn when a new format has no case here.
    case OutputFormat::flac:
      break;
  }
  return ".flac";
}

// The letters share one argument: volume 7 on the blaster gives the input and "V7S", volume 7
// alone "V7", the blaster alone "S".
std::vector<std::string> player_arguments(const ConvertOptions& options, const std::string& input) {
  std::string option;
  if (options.volume) option = {'V', char('0' + *options.volume)};
  if (options.device == Device::blaster) option += "S";
  // With nothing asked for, the player gets the file name alone and not an empty second argument.
  if (option.empty()) return {input};
  return {input, option};
}

}  // namespace korvus::convert
