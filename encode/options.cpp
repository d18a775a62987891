/*
 * Turns the command line into an EncodeOptions, checking each value before it is stored. The
 * parser hands every option to take, which sets flags itself and passes values on to apply; apply
 * converts them, leaving the divisor and the code rate to helpers of their own. An error travels
 * as a string through all these steps, and an empty one means success. File names are collected
 * apart and counted only after the options are read, because --output changes how many are needed.
 */
#include "encode/options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/gnu_options.h"
#include "cli/vocabulary.h"
#include "frontend/frontend.h"
#include "platform/hardware.h"

namespace korvus::encode {

namespace {

constexpr unsigned MAX_DIVISOR = 255;  // one header byte
// The gain error and the help text write this limit out as -60 to 60, so they must change with it.
constexpr double MAX_GAIN_DB = 60;

// True only if the whole text is one number: from_chars skips no spaces and takes no leading plus,
// and empty or overflowing text fails. "54x" also fails, but leaves 54 in number, so callers must
// test the result before using it.
template <typename Number>
bool parse_number(const std::string& text, Number& number) {
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  return failure == std::errc() && stop == end;
}

std::string apply_divisor(EncodeOptions& options, const std::string& value) {
  unsigned divisor = 0;
  // Too large and not a number share this message, so 300 stops here, while a valid number that is
  // too small gets the more exact one below. After both checks the cast to a byte loses nothing.
  if (!parse_number(value, divisor) || divisor > MAX_DIVISOR) {
    return cli::wrong_value("divisor", "a whole number up to 255", value);
  }
  if (divisor < MIN_DIVISOR) {
    return "--divisor " + value + " is below " + std::to_string(MIN_DIVISOR) +
           ", the lowest that korvus plays";
  }
  options.divisor = static_cast<uint8_t>(divisor);
  return {};
}

std::string apply_rate(EncodeOptions& options, const std::string& value) {
  uint32_t rate = 0;
  // Whole-number division drops the fraction of both bounds. With the help text's clock of 1193184
  // and divisors 16 to 255, the rates run from 4679 to 74574.
  const unsigned highest = TIMER_CLOCK_HZ / MIN_DIVISOR;
  const unsigned lowest = TIMER_CLOCK_HZ / MAX_DIVISOR;
  if (!parse_number(value, rate) || rate < lowest || rate > highest) {
    return cli::wrong_value("code-rate",
                            "a whole number of codes a second from " + std::to_string(lowest) +
                                " to " + std::to_string(highest),
                            value);
  }
  options.rate_hz = rate;
  // The range check above rules out a zero rate and keeps the result within a byte: 1193184 / 4679
  // is 255.008, which rounds to 255. A rate of 11025 gives 108.22, so divisor 108; the rate asked
  // for stays in rate_hz beside it.
  options.divisor = static_cast<uint8_t>(std::lround(double(TIMER_CLOCK_HZ) / rate));
  return {};
}

// Stores one option's value; an error text when it is wrong.
std::string apply(EncodeOptions& options, std::string_view name, const std::string& value) {
  const std::string option = "--" + std::string(name);
  // Refusing empty text here also lets parse_encode_command_line take an empty output to mean that
  // --output was not given.
  if (value.empty()) return option + " needs a value";
  if (name == "type") {
    // Exactly one character is accepted, so "02" is refused and the subtraction below yields 0 to
    // 3.
    if (value.size() != 1 || value[0] < '0' || value[0] > '3') {
      return cli::wrong_value(name, "0, 1, 2 or 3", value);
    }
    options.file_type = static_cast<uint8_t>(value[0] - '0');
  } else if (name == "divisor") {
    return apply_divisor(options, value);
  } else if (name == "code-rate") {
    return apply_rate(options, value);
  } else if (name == "device") {
    const std::optional<cli::DeviceChoice> device = cli::parse_device(value);
    if (!device) return cli::device_error(value);
    options.target = *device == cli::DeviceChoice::speaker ? Target::speaker : Target::blaster;
  } else if (name == "output") {
    options.output = value;
  } else if (name == "volume") {
    if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
      return cli::wrong_value(name, "1 to 9", value);
    }
    options.volume = static_cast<uint8_t>(value[0] - '0');
  } else if (name == "gain") {
    double gain = 0;
    const std::string number = value.starts_with('+') ? value.substr(1) : value;  // "+3" too
    // The sign comparison catches "+-3", which would otherwise pass as -3 once its plus is
    // removed. isfinite is needed because from_chars reads "nan", and a NaN compares false against
    // the limit.
    if (number.starts_with('-') != value.starts_with('-') || !parse_number(number, gain) ||
        !std::isfinite(gain) || std::fabs(gain) > MAX_GAIN_DB) {
      return cli::wrong_value(name, "a number of dB from -60 to 60", value);
    }
    options.gain_db = gain;
  } else if (name == "scramble-start") {
    const std::optional<uint8_t> start = cli::parse_scramble_start(value);
    if (!start) return cli::wrong_value(name, "a number from 0 to 255 (60, 0x3C or 3Ch)", value);
    // Zero is a real starting value, so only an unset optional stands for the type's own.
    options.scramble_start = *start;
  }
  return {};
}

using cli::GnuOption;
using cli::Takes;

// An option that takes a value needs a branch in apply, and a flag needs a line in take. Both
// return an empty text for a name they don't know, so a forgotten one would go unnoticed. The two
// old spellings have no branch; apply knows only the new names.
constexpr GnuOption OPTIONS[] = {
    {"type", 0, Takes::value},
    {"divisor", 0, Takes::value},
    {"code-rate", 0, Takes::value},
    {"device", 0, Takes::value},
    {"volume", 0, Takes::value},
    {"gain", 0, Takes::value},
    {"scramble-start", 0, Takes::value},
    {"no-normalize", 0, Takes::nothing},
    {"output", 'o', Takes::value},
    {"quiet", 'q', Takes::nothing},
    {"verbose", 'v', Takes::nothing},
    {"help", 'h', Takes::nothing},
    {"version", 'V', Takes::nothing},
    // Old spellings, kept for a release.
    {"rate", 0, Takes::value, "code-rate",
     "--rate will mean the output rate, as in korvus and korvus-convert"},
    {"target", 0, Takes::value, "device"},
};

// Stores one option: a flag (no value) or a value to check.
std::string take(EncodeOptions& options, std::string_view name,
                 const std::optional<std::string>& value) {
  // The presence of a value alone decides the route, so the flags below are reached only by
  // options that carry none.
  if (value) return apply(options, name, *value);
  if (name == "no-normalize") options.normalize = false;
  if (name == "quiet") options.quiet = true;
  if (name == "verbose") options.verbose = true;
  if (name == "help") options.help = true;
  if (name == "version") options.version = true;
  return {};
}

}  // namespace

ParsedEncodeCommandLine parse_encode_command_line(std::span<const std::string> arguments) {
  ParsedEncodeCommandLine parsed;
  // The callback writes through this reference straight into the result, so options may be partly
  // filled when an error is returned; callers must look at error first.
  EncodeOptions& options = parsed.options;
  std::vector<std::string> files;
  cli::GnuParse read = cli::parse_gnu_options(
      arguments, OPTIONS,
      [&options](std::string_view name, const std::optional<std::string>& value) {
        return take(options, name, value);
      },
      [&files](const std::string& file) { files.push_back(file); });
  // Moved before the error check, so that notes are returned even when the command line is wrong.
  parsed.notes = std::move(read.notes);
  parsed.error = std::move(read.error);
  if (!parsed.error.empty()) return parsed;
  // Leaving before the files are counted lets --help and --version work without any; input may
  // then be empty.
  if (options.help || options.version) return parsed;
  // The output named by --output, or as the second file.
  const size_t wanted = options.output.empty() ? 2 : 1;
  if (files.size() != wanted) {
    // The count in the message includes the file named by --output: with -o and two more names, 2
    // + 2 - 1 gives 3 files.
    parsed.error = files.size() < wanted ? "needs an input recording and an output soundfile"
                                         : "takes one input and one output, not " +
                                               std::to_string(files.size() + 2 - wanted) + " files";
    return parsed;
  }
  options.input = files[0];
  // With --output given, the single name is the input and the output is already stored.
  if (wanted == 2) options.output = files[1];
  return parsed;
}

// The defaults and ranges are written out here as plain text, so a change to the DEFAULT_
// constants or to the limits above must be repeated by hand.
std::string encode_help_text() {
  return "Usage: korvus-encode [OPTION]... INPUT OUTPUT.kvs\n"
         "   or: korvus-encode [OPTION]... -o OUTPUT.kvs INPUT\n"
         "INPUT '-' reads standard input, OUTPUT '-' writes standard output (the\n"
         "summary then goes to stderr).\n"
         "Makes a soundfile for korvus from a recording that libsndfile reads (WAV, FLAC,\n"
         "Ogg/Vorbis, AIFF ...), mixed to mono and resampled to the code rate.\n"
         "\n"
         "      --type=0|1|2|3        0: 4-bit levels, 1: 2-bit levels, 2 and 3: 4-bit deltas\n"
         "                            (default 2)\n"
         "      --divisor=N           sample clock divisor, 16 to 255; 1193184 / N codes a\n"
         "                            second (default 54, 22096 codes a second)\n"
         "      --code-rate=HZ        codes a second; the nearest divisor is used\n"
         "      --device=speaker|sb   the device to aim at: the PC speaker, as korvus plays a\n"
         "                            file without the S option (the default), or the Sound\n"
         "                            Blaster (blaster too)\n"
         "      --volume=1..9         the speaker volume to aim at (default 9, korvus's own)\n"
         "      --gain=DB             gain after normalising, -60 to 60 (default 0)\n"
         "      --no-normalize        keep the recording's level instead of raising its peak\n"
         "                            to the whole range\n"
         "      --scramble-start=N    the mask counter's starting value, 0 to 255 (or\n"
         "                            0x3C, 3Ch), for decoders that use another one\n"
         "                            (default: the type's own)\n"
         "  -o, --output=FILE         the soundfile to write, instead of the second name\n"
         "  -q, --quiet               print nothing but warnings and errors\n"
         "  -v, --verbose             also say what was read and how it was scaled\n"
         "  -h, --help                show this help and exit\n"
         "  -V, --version             show the version and exit\n"
         "\n"
         "Short options may be bundled (-qo OUT.kvs), a value may follow its option as the\n"
         "next argument or after '=', a long option may be shortened to any unique\n"
         "beginning (--code=11025), and '--' ends the options. The old spellings --rate\n"
         "(now --code-rate) and --target (now --device) still work for this release, with\n"
         "a note on stderr.\n"
         "\n"
         "Which type: 2 (or 3, the same) on the card and on the speaker at volumes 7 to 9,\n"
         "for speech and music alike; 0 on the speaker at volume 5 and below, where the\n"
         "delta types have few levels; 1 only where the file must be half the size (see\n"
         "the quality table in korvus's README).\n"
         "A file made for the speaker at one volume plays best at that volume (V option).\n"
         "Exit status: 0 done, 1 the input or output failed, 2 a wrong option.\n";
}

}  // namespace korvus::encode
