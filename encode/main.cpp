// korvus-encode: makes soundfiles for korvus from ordinary recordings.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "encode/conditioning.h"
#include "encode/encoder.h"
#include "encode/options.h"
#include "encode/recording.h"
#include "files/replaced_file.h"
#include "files/shown_name.h"
#include "files/temporary_files.h"
#include "files/written_stream.h"
#include "format/soundfile.h"

namespace {

using namespace korvus::encode;

int fail(const std::string& message) {
  std::fprintf(stderr, "korvus-encode: %s\n", korvus::files::shown_on(stderr, message).c_str());
  return 1;
}

// The soundfile's bytes on standard output, for a pipe; the reason on failure.
std::string write_standard_output(const std::vector<uint8_t>& file) {
  const bool written = std::fwrite(file.data(), 1, file.size(), stdout) == file.size();
  if (std::fflush(stdout) == 0 && written && std::ferror(stdout) == 0) return {};
  if (errno == EPIPE) return "standard output was closed before the soundfile was written";
  return std::string("cannot write to standard output: ") + std::strerror(errno);
}

int encode(const EncodeOptions& options) {
  const bool to_stdout = options.output == "-";
  if (to_stdout && isatty(STDOUT_FILENO)) {
    return fail(
        "'-' writes the soundfile to standard output, which is a terminal; pipe it"
        " into a program or redirect it to a file");
  }
  if (!to_stdout && korvus::files::same_file(options.input, options.output)) {
    return fail("'" + options.output + "' is the input recording itself; choose another output");
  }
  ReadRecording read = read_recording(options.input);
  if (!read.error.empty()) return fail(read.error);
  EncodeSettings settings;
  settings.file_type = options.file_type;
  settings.playback = {options.target, options.volume, options.divisor};
  settings.scramble_start =
      options.scramble_start.value_or(korvus::builtin_scramble_start(options.file_type));
  const SoundRange range = sound_range(settings.file_type, settings.playback);
  if (range.lowest == range.highest) {
    std::fprintf(stderr,
                 "korvus-encode: warning: type %u at volume %u has a single sound level, so the "
                 "file will play silent; choose a higher volume or another type\n",
                 unsigned(options.file_type), unsigned(options.volume));
  }
  std::vector<float> signal;
  try {
    signal = resample(read.recording.mono, read.recording.rate_hz, signal_rate_hz(settings));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return fail("'" + options.input + "': " + error.what());
  }
  const double read_seconds = double(read.recording.mono.size()) / read.recording.rate_hz;
  read.recording.mono = {};  // only the resampled signal is needed from here on
  const double scale = apply_level(signal, {options.gain_db, options.normalize});
  if (options.verbose) {
    std::fprintf(stderr,
                 "korvus-encode: '%s': %.0f Hz, %.2f s, resampled to %.0f Hz; level %+.1f dB%s\n",
                 options.input.c_str(), read.recording.rate_hz, read_seconds,
                 signal_rate_hz(settings), 20 * std::log10(std::max(scale, 1e-12)),
                 options.normalize ? " (normalised, then --gain)" : " (--gain)");
  }
  const std::vector<uint8_t> file = encode_soundfile(signal, settings);
  if (!to_stdout) {
    const std::string note = korvus::files::remove_stale_temporaries_beside(
        korvus::files::resolve_links(options.output));
    if (!note.empty()) std::fprintf(stderr, "korvus-encode: %s\n", note.c_str());
  }
  const std::string error =
      to_stdout ? write_standard_output(file) : write_file_replacing(options.output, file);
  if (!error.empty()) return fail(error);
  // The soundfile takes standard output; the summary goes to stderr then.
  std::FILE* const report = to_stdout ? stderr : stdout;
  const double codes_per_second = code_rate_hz(settings.playback);
  if (options.quiet) return 0;
  if (options.rate_hz) {
    std::fprintf(report, "--code-rate=%u: divisor %u, %.0f codes a second\n", *options.rate_hz,
                 unsigned(options.divisor), codes_per_second);
  }
  std::fprintf(
      report, "%s: type %u, divisor %u, %.1f s for the %s%s, %zu bytes\n",
      to_stdout ? "standard output" : korvus::files::shown_on(report, options.output).c_str(),
      unsigned(options.file_type), unsigned(options.divisor),
      korvus::soundfile_play_seconds(file.size(), korvus::parse_soundfile_header(file.data())),
      options.target == Target::blaster ? "Sound Blaster" : "speaker",
      options.target == Target::blaster ? ""
                                        : (" at volume " + std::to_string(options.volume)).c_str(),
      file.size());
  return report != stdout || korvus::files::standard_output_written("korvus-encode") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  korvus::files::open_standard_descriptors();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedEncodeCommandLine parsed = parse_encode_command_line(arguments);
  for (const std::string& note : parsed.notes)
    std::fprintf(stderr, "korvus-encode: %s\n", note.c_str());
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "korvus-encode: %s\nTry 'korvus-encode --help'.\n",
                 korvus::files::shown_on(stderr, parsed.error).c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(encode_help_text().c_str(), stdout);
    return korvus::files::standard_output_written("korvus-encode") ? 0 : 1;
  }
  if (parsed.options.version) {
    std::printf("korvus-encode %s\n", KORVUS_VERSION);
    return korvus::files::standard_output_written("korvus-encode") ? 0 : 1;
  }
  try {
    return encode(parsed.options);
  } catch (const std::bad_alloc&) {
    // The recording and its signal are held whole in memory.
    return fail("not enough memory to encode '" + parsed.options.input +
                "'; free some memory, raise the limit (ulimit -v) or encode a shorter recording");
  }
}
