// korvus-encode: makes soundfiles for korvus from ordinary recordings.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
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
#include "host/signals.h"
#include "output/handoff_queue.h"
#include "output/usable_cpus.h"

namespace {

using namespace korvus::encode;
namespace output = korvus::output;

// Resampled blocks waiting for the code search, at most.
constexpr size_t RESAMPLED_AHEAD = 4;
// The threads that search the level types' codes, at most.
constexpr unsigned SEARCH_THREADS = 4;

int fail(const std::string& message) {
  std::fprintf(stderr, "korvus-encode: %s\n", korvus::files::shown_on(stderr, message).c_str());
  return 1;
}

// The recording's blocks, from the reader or, for an input that cannot be
// read twice, from the copy held on the first reading.
class Blocks {
 public:
  explicit Blocks(RecordingReader& reader) : reader_(reader) {}

  // The recording's peak, from a first reading, which stops early when
  // `stop` says so.
  template <typename Stop>
  float peak(const Stop& stop) {
    float peak = 0;
    std::vector<float> block;
    held_ = !reader_.seekable();
    while (!stop() && reader_.read(block)) {
      peak = peak_of(block, peak);
      if (held_) whole_.insert(whole_.end(), block.begin(), block.end());
    }
    rewound_ = reader_.error().empty() && (held_ || reader_.rewind());
    return peak;
  }
  // The reason the recording cannot be read (again), or empty.
  std::string error() const {
    if (!reader_.error().empty()) return reader_.error();
    return rewound_ ? "" : "cannot read '" + name_ + "' a second time";
  }
  void name(const std::string& name) { name_ = name; }
  // The next block into block; false at the end or on an error.
  bool next(std::vector<float>& block) {
    const bool more = next_block(block);
    samples_ += block.size();
    return more;
  }
  // The recording's samples that next() gave.
  uint64_t samples() const { return samples_; }

 private:
  bool next_block(std::vector<float>& block) {
    if (!held_) return reader_.read(block);
    constexpr size_t BLOCK = 16384;
    const size_t taken = std::min(BLOCK, whole_.size() - position_);
    block.assign(whole_.begin() + ptrdiff_t(position_),
                 whole_.begin() + ptrdiff_t(position_ + taken));
    position_ += taken;
    return taken > 0;
  }

  RecordingReader& reader_;
  std::string name_;
  bool held_ = false;
  bool rewound_ = true;
  uint64_t samples_ = 0;
  std::vector<float> whole_;
  size_t position_ = 0;
};

// The soundfile's bytes on standard output, for a pipe, as they are made.
class StandardOutput {
 public:
  void write(std::span<const uint8_t> bytes) {
    if (!error_.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) failed();
  }
  // The reason on failure, else empty.
  std::string finish() {
    if (error_.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) failed();
    return error_;
  }

 private:
  std::string error_;
  void failed() {
    error_ = errno == EPIPE
                 ? "standard output was closed before the soundfile was written"
                 : std::string("cannot write to standard output: ") + std::strerror(errno);
  }
};

// A signal that ends the process (Ctrl-C, SIGTERM ...) stops the encoding
// between blocks; the temporary file is removed, then the process ends by
// that signal.
int encode(const EncodeOptions& options, korvus::host::SignalHandling& signals) {
  const auto stopped = [&signals] { return signals.stop_signal() != 0; };
  const bool to_stdout = options.output == "-";
  if (to_stdout && isatty(STDOUT_FILENO)) {
    return fail(
        "'-' writes the soundfile to standard output, which is a terminal; pipe it"
        " into a program or redirect it to a file");
  }
  if (!to_stdout && korvus::files::same_file(options.input, options.output)) {
    return fail("'" + options.output + "' is the input recording itself; choose another output");
  }
  RecordingReader::Opened opened = RecordingReader::open(options.input);
  if (!opened.reader) return fail(opened.error);
  RecordingReader& reader = *opened.reader;
  EncodeSettings settings;
  settings.file_type = options.file_type;
  settings.playback = {options.target, options.volume, options.divisor};
  settings.scramble_start =
      options.scramble_start.value_or(korvus::builtin_scramble_start(options.file_type));
  settings.search_threads = std::min(SEARCH_THREADS, output::usable_cpus().count);
  const SoundRange range = sound_range(settings.file_type, settings.playback);
  if (range.lowest == range.highest) {
    std::fprintf(stderr,
                 "korvus-encode: warning: type %u at volume %u has a single sound level, so the "
                 "file will play silent; choose a higher volume or another type\n",
                 unsigned(options.file_type), unsigned(options.volume));
  }
  // The level: normalising reads the recording once for its peak first.
  Blocks blocks(reader);
  blocks.name(options.input);
  const Level level{options.gain_db, options.normalize};
  const float peak = options.normalize ? blocks.peak(stopped) : 0.0f;
  if (stopped()) return 1;
  if (!blocks.error().empty()) return fail(blocks.error());
  const double scale = level_scale(level, peak);
  FileWriter::Opened output;
  StandardOutput standard_output;
  int temporary_slot = -1;
  if (!to_stdout) {
    const std::string note = korvus::files::remove_stale_temporaries_beside(
        korvus::files::resolve_links(options.output));
    if (!note.empty()) {
      std::fprintf(stderr, "korvus-encode: %s\n", korvus::files::shown_on(stderr, note).c_str());
    }
    const korvus::host::SignalsHeld held;  // until the temporary file is registered
    output = FileWriter::open(options.output);
    if (!output.writer) return fail(output.error);
    temporary_slot =
        korvus::host::SignalHandling::remove_on_signal(output.writer->temporary_path());
  }
  // The temporary file is gone (renamed or removed) when this returns, or
  // when an exception leaves it.
  struct Forget {
    int slot;
    ~Forget() { korvus::host::SignalHandling::forget_file(slot); }
  } forget{temporary_slot};
  // The header as written, for the length that korvus-info gives the file.
  std::array<uint8_t, korvus::SOUNDFILE_HEADER_BYTES> header{};
  uint64_t header_bytes = 0;
  SoundfileEncoder encoder(settings, [&](std::span<const uint8_t> bytes) {
    const size_t taken = std::min<uint64_t>(header.size() - header_bytes, bytes.size());
    std::copy_n(bytes.begin(), taken, header.begin() + ptrdiff_t(header_bytes));
    header_bytes += taken;
    if (to_stdout) {
      standard_output.write(bytes);
    } else {
      output.writer->write(bytes);
    }
  });
  // Reading and resampling run on a thread of their own, a few blocks
  // ahead of the code search, which takes them in order. A failure on
  // either side abandons the rest: the other side stops at its next block.
  output::HandoffQueue<std::vector<float>> resampled(RESAMPLED_AHEAD);
  std::atomic<bool> abandoned{false};
  std::atomic<bool> reading_out_of_memory{false};
  std::string reading_error;  // read only once the thread has ended
  const auto read_and_resample = [&] {
    try {
      Resampler resampler(reader.rate_hz(), signal_rate_hz(settings));
      std::vector<float> block, signal;
      auto hand_over = [&] {
        for (float& sample : signal) sample = static_cast<float>(sample * scale);
        signal = resampled.push(std::move(signal));
        signal.clear();
      };
      while (!stopped() && !abandoned && blocks.next(block)) {
        resampler.push(block, signal);
        hand_over();
      }
      if (!blocks.error().empty()) {
        reading_error = blocks.error();
        abandoned = true;
      } else if (!stopped() && !abandoned) {
        resampler.finish(signal);
        hand_over();
      }
    } catch (const std::bad_alloc&) {
      reading_out_of_memory = true;
    } catch (const std::exception& error) {
      try {
        reading_error = "'" + options.input + "': " + error.what();
      } catch (const std::bad_alloc&) {
        reading_out_of_memory = true;
      }
    }
    if (reading_out_of_memory || !reading_error.empty()) abandoned = true;
    resampled.close();
  };
  std::thread reading;
  try {
    reading = std::thread(read_and_resample);
  } catch (const std::system_error&) {
    // The thread's stack could not be had: under a memory limit, the limit.
    throw std::bad_alloc();
  }
  std::exception_ptr encoding_failure;
  try {
    while (std::optional<std::vector<float>> signal = resampled.pop()) {
      // After a stop or a failure the rest is only drained, so that the
      // reading ends.
      if (!stopped() && !abandoned) encoder.push(*signal);
      resampled.give_back(std::move(*signal));
    }
  } catch (...) {
    encoding_failure = std::current_exception();
    abandoned = true;
    while (resampled.pop()) {
    }
  }
  reading.join();
  if (encoding_failure) std::rethrow_exception(encoding_failure);
  if (reading_out_of_memory) throw std::bad_alloc();
  if (stopped()) {
    output.writer.reset();  // removes the temporary file
    return 1;
  }
  if (!reading_error.empty()) return fail(reading_error);
  encoder.finish();
  const std::string error = to_stdout ? standard_output.finish() : output.writer->commit();
  if (!error.empty()) return fail(error);
  if (options.verbose) {
    std::fprintf(stderr,
                 "korvus-encode: '%s': %.0f Hz, %.2f s, resampled to %.0f Hz; level %+.1f dB%s\n",
                 korvus::files::shown_on(stderr, options.input).c_str(), reader.rate_hz(),
                 double(blocks.samples()) / reader.rate_hz(), signal_rate_hz(settings),
                 20 * std::log10(std::max(scale, 1e-12)),
                 options.normalize ? " (normalised, then --gain)" : " (--gain)");
  }
  // The soundfile takes standard output; the summary goes to stderr then.
  std::FILE* const report = to_stdout ? stderr : stdout;
  const double codes_per_second = code_rate_hz(settings.playback);
  if (options.quiet) return 0;
  if (options.rate_hz) {
    std::fprintf(report, "--code-rate=%u: divisor %u, %.0f codes a second\n", *options.rate_hz,
                 unsigned(options.divisor), codes_per_second);
  }
  std::fprintf(
      report, "%s: type %u, divisor %u, %.1f s for the %s%s, %llu bytes\n",
      to_stdout ? "standard output" : korvus::files::shown_on(report, options.output).c_str(),
      unsigned(options.file_type), unsigned(options.divisor),
      korvus::soundfile_play_seconds(encoder.file_bytes(),
                                     korvus::parse_soundfile_header(header.data())),
      options.target == Target::blaster ? "Sound Blaster" : "speaker",
      options.target == Target::blaster ? ""
                                        : (" at volume " + std::to_string(options.volume)).c_str(),
      static_cast<unsigned long long>(encoder.file_bytes()));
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
  korvus::host::SignalHandling signals;
  int status = 1;
  try {
    signals.install(nullptr);
    status = encode(parsed.options, signals);
  } catch (const std::bad_alloc&) {
    // Memory stays the same however long the recording is, except that a
    // recording from a pipe is held whole while it is normalised.
    status = fail("not enough memory to encode '" + parsed.options.input +
                  "'; free some memory, raise the limit (ulimit -v) or encode a shorter recording");
  }
  signals.reraise_stop_signal();
  return status;
}
