#include "convert/convert_options.h"

#include <algorithm>
#include <array>

#include "host/signals.h"

namespace korvus::convert {

namespace {

constexpr uint32_t MAX_JOBS = 1024;
// Each worker's temporary output takes a slot, beside korvus's two.
static_assert(MAX_JOBS + 2 <= host::SignalHandling::FILE_SLOTS);

using cli::OptionSpec;
using cli::Takes;

constexpr std::array<OptionSpec, 13> OPTIONS = {{
    {"output-dir", Takes::value},
    {"in-place", Takes::nothing},
    {"recursive", Takes::nothing},
    {"format", Takes::value},
    {"rate", Takes::value},
    {"device", Takes::value},
    {"volume", Takes::value},
    {"jobs", Takes::value},
    {"overwrite", Takes::nothing},
    {"quiet", Takes::nothing},
    {"log", Takes::value},
    {"help", Takes::nothing},
    {"version", Takes::nothing},
}};

std::string apply_value(ConvertOptions& options, std::string_view name, const std::string& value) {
  if (value.empty()) return "--" + std::string(name) + " needs a value";
  const std::string wrong = ", not '" + value + "'";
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
      return "--format must be wav, flac or aiff" + wrong;
    }
  } else if (name == "rate") {
    const std::optional<uint32_t> rate = host::parse_rate_hz(value);
    if (!rate) return host::RATE_ERROR + wrong;
    options.rate_hz = *rate;
  } else if (name == "device") {
    if (value == "speaker") {
      options.device = Device::speaker;
    } else if (value == "blaster") {
      options.device = Device::blaster;
    } else {
      return "--device must be speaker or blaster" + wrong;
    }
  } else if (name == "volume") {
    options.volume = cli::parse_whole_number(value, 1, 9);
    if (!options.volume) return "--volume must be a digit from 1 to 9" + wrong;
  } else if (name == "jobs") {
    const std::optional<uint32_t> jobs = cli::parse_whole_number(value, 1, MAX_JOBS);
    if (!jobs) return "--jobs must be a whole number from 1 to 1024" + wrong;
    options.jobs = *jobs;
  } else if (name == "log") {
    options.log_path = value;
  }
  return {};
}

void set_flag(ConvertOptions& options, std::string_view name) {
  if (name == "in-place") options.in_place = true;
  if (name == "recursive") options.recursive = true;
  if (name == "overwrite") options.overwrite = true;
  if (name == "quiet") options.quiet = true;
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
}

// What is missing or contradictory once every argument is read.
std::string check_whole(const ConvertOptions& options) {
  if (options.help || options.version) return {};
  if (options.inputs.empty()) return "no file or folder to convert";
  if (options.in_place == options.output_dir.has_value()) {
    return "give either --output-dir=DIR or --in-place";
  }
  return {};
}

}  // namespace

ParsedConvertLine parse_convert_line(std::span<const std::string> arguments) {
  ParsedConvertLine parsed;
  ConvertOptions& options = parsed.options;
  parsed.error = cli::split_options(
      arguments, OPTIONS,
      [&options](std::string_view name, const std::optional<std::string>& value) {
        if (!value) {
          set_flag(options, name);
          return std::string();
        }
        return apply_value(options, name, *value);
      },
      [&options](const std::string& argument) { options.inputs.push_back(argument); });
  if (parsed.error.empty()) parsed.error = check_whole(options);
  return parsed;
}

std::string convert_help_text() {
  return "Usage: korvus-convert [OPTION]... FILE_OR_DIR... (--output-dir=DIR | --in-place)\n"
         "Renders soundfiles to sound files on every core, as 'korvus --output' does.\n"
         "Folders are searched for .kvs files (any case); the layout under a folder is\n"
         "kept under DIR.\n"
         "\n"
         "  --output-dir=DIR    write the converted files under DIR\n"
         "  --in-place          write each converted file beside its soundfile\n"
         "  --recursive         search the folders' subfolders too\n"
         "  --format=FORMAT     wav, flac or aiff (default flac)\n"
         "  --rate=HZ           output sample rate, 8000 to 192000 (default 48000)\n"
         "  --device=DEVICE     speaker or blaster (default speaker)\n"
         "  --volume=N          the speaker's volume, 1 to 9 (default: the player's)\n"
         "  --jobs=N            files converted at once (default: one per core)\n"
         "  --overwrite         replace converted files that exist (default: skip them)\n"
         "  --log=FILE          keep the player's text of every file in FILE\n"
         "  --quiet             report only the files that failed\n"
         "  --help              show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 when no file failed, 1 when one did, 2 for a wrong option.\n";
}

std::string_view extension_of(OutputFormat format) {
  switch (format) {
    case OutputFormat::wav:
      return ".wav";
    case OutputFormat::aiff:
      return ".aiff";
    case OutputFormat::flac:
      break;
  }
  return ".flac";
}

std::vector<std::string> player_arguments(const ConvertOptions& options, const std::string& input) {
  std::string option;
  if (options.volume) option = {'V', char('0' + *options.volume)};
  if (options.device == Device::blaster) option += "S";
  if (option.empty()) return {input};
  return {input, option};
}

}  // namespace korvus::convert
