#include "host/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_path.h"
#include "engine/tick_entry.h"
#include "format/scramble_finder.h"
#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "host/port_log_file.h"
#include "host/runtime.h"
#include "host/scramble_choice.h"
#include "host/signals.h"
#include "host/status_line.h"
#include "host/terminal.h"
#include "host/terminal_keys.h"
#include "output/cpu_room.h"
#include "output/file_sink.h"
#include "output/live_sink.h"
#include "output/render_pipeline.h"
#include "output/write_behind_sink.h"
#include "pc/virtual_pc.h"
#include "stream/stream_pump.h"
#include "system/system.h"

namespace korvus::host {

namespace {

// A render to a file reads no keys and only checks for a stop signal once
// per batch, which takes microseconds: it runs in batches of 40 ms, ten
// times the live ones.
constexpr timeline::VirtualTime FILE_BATCH_UNITS = 10 * pc::BATCH_UNITS;
// A file render of more play time than this runs the virtual PC, the
// renderer and the file's writing on threads of their own, unless --threads
// says otherwise; a shorter one is over before a thread would pay for its
// start.
constexpr int32_t PIPELINE_MIN_SECONDS = 5;
// Its batches are longer still, so that the virtual PC hands its changes
// over seldom and without copying them.
constexpr timeline::VirtualTime PIPELINE_BATCH_UNITS = timeline::UNITS_PER_SECOND / 4;

pc::PcConfig pc_config(const HostOptions& options) {
  pc::PcConfig config;
  config.card = options.card == CardOption::none ? pc::Card::none : pc::Card::sound_blaster;
  if (options.output_path) config.batch_units = FILE_BATCH_UNITS;
  return config;
}

// The keys that reach the virtual keyboard: the terminal's, and an ESC when
// an output (sound, port log, console) has failed, so that playback stops
// as it would on ESC.
class PlayerKeys final : public pc::KeySource {
 public:
  PlayerKeys(pc::KeySource& terminal, std::function<bool()> output_failed, const pc::VirtualPc& pc)
      : terminal_(terminal), output_failed_(std::move(output_failed)), pc_(pc) {}

  std::optional<uint8_t> poll_key() override {
    std::optional<uint8_t> key = terminal_.poll_key();
    // Sent again at intervals: the player takes ESC only while its key
    // handler is hooked.
    if (!key && pc_.now() >= next_failure_key_ && output_failed_()) {
      next_failure_key_ = pc_.now() + FAILURE_KEY_INTERVAL_UNITS;
      key = pc::KEY_ESC;
    }
    if (key == pc::KEY_ESC) esc_sent_ = true;
    return key;
  }
  bool esc_sent() const { return esc_sent_; }

 private:
  static constexpr timeline::VirtualTime FAILURE_KEY_INTERVAL_UNITS =
      timeline::UNITS_PER_SECOND / 10;

  pc::KeySource& terminal_;
  std::function<bool()> output_failed_;
  const pc::VirtualPc& pc_;
  timeline::VirtualTime next_failure_key_ = 0;
  bool esc_sent_ = false;
};

// The audio output of one run: opened once the engine runs (so that early
// errors make no file and start no audio device), fed by the virtual PC,
// finished at the end.
class AudioOutput final : public RunObserver, public timeline::DeviceSink {
 public:
  AudioOutput(const HostOptions& options, pc::VirtualPc& pc, const System& system,
              const LinuxRuntime& runtime, PortLogFile& port_log, const RunHost& host)
      : options_(options),
        pc_(pc),
        system_(system),
        runtime_(runtime),
        port_log_(port_log),
        status_(host.status),
        report_error_(host.report_error),
        wake_fds_(host.wake_fds) {}
  ~AudioOutput() { forget_temporary(); }
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // For live playback, starts opening korvus's own PulseAudio stream on a
  // thread of its own, so that it opens while the run starts up (the front
  // end, the mask counter's search); engine_started() takes it, or SDL's
  // device where it did not open.
  void begin_opening_live();
  output::LiveSinkOptions live_options() const;
  bool engine_started(const FrontEndState&) override;
  void playback_starting(const FrontEndState& front_end) override;
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override;

  // Completes the output after the run; false (with the reason printed) when
  // it could not be completed. keep: the run played through; stop_wanted
  // may cut the live drain short (see output::LiveSink::finish).
  bool finish(bool keep, bool drain_live, const std::function<bool()>& stop_wanted);
  const bool& failed() const { return failed_; }
  uint64_t samples_written() const { return path_ ? path_->samples_written() : 0; }

 private:
  static double seconds_of(timeline::VirtualTime time) {
    return static_cast<double>(time) / static_cast<double>(timeline::UNITS_PER_SECOND);
  }
  void report_sink_error() { report_error_(sink_->error()); }
  // The threads of a file render: 1, 2 (the virtual PC and the renderer)
  // or 3 (and the file's encoding and writing). Chosen by korvus, a long
  // render takes one more for each processor idle at its start: on a busy
  // machine they would cost their hand-overs and gain nothing.
  uint32_t render_threads(const FrontEndState& front_end) const {
    if (!file_) return 1;
    if (options_.threads != 0) return std::min(options_.threads, 3u);
    if (front_end.total_seconds <= PIPELINE_MIN_SECONDS) return 1;
    return output::render_threads_for(output::cpu_room_now(), options_.auto_threads_at_most);
  }

  // Refuses an output or a port log that is the soundfile itself, or the
  // other one; false with the reason reported.
  bool outputs_are_apart() const;
  void forget_temporary() { SignalHandling::forget_file(std::exchange(temporary_slot_, -1)); }

  const HostOptions& options_;
  pc::VirtualPc& pc_;
  const System& system_;
  const LinuxRuntime& runtime_;
  PortLogFile& port_log_;
  StatusLine& status_;
  const ErrorReporter& report_error_;
  int temporary_slot_ = -1;  // the output's temporary file, with SignalHandling
  // End a wait for the live device early (see LiveSinkOptions).
  std::vector<int> wake_fds_;
  std::unique_ptr<output::FileSink> file_;
  // Writes to file_, on a thread of its own for long files; declared after
  // it, so that it ends first.
  std::unique_ptr<output::WriteBehindSink> file_writer_;
  // Calling it waits for the open that begin_opening_live() started.
  std::function<output::OpenedOutput()> live_opening_;
  std::unique_ptr<output::LiveSink> live_;
  audio::SampleSink* sink_ = nullptr;
  std::unique_ptr<audio::AudioPath> path_;
  std::unique_ptr<output::RenderPipeline> pipeline_;  // on a second thread, for long files
  uint32_t total_seconds_ = 0;
  double playback_start_seconds_ = 0;
  bool failed_ = false;
};

bool AudioOutput::outputs_are_apart() const {
  const std::string& input = runtime_.opened_path();
  const auto refuse = [this](const char* what, const std::string& name, const char* other) {
    report_error_(std::string(what) + " '" + name + "' is " + other + "; choose another name");
    return false;
  };
  if (options_.output_path && files::same_file(*options_.output_path, input)) {
    return refuse("the output", *options_.output_path, "the soundfile being played");
  }
  if (port_log_.wanted() && files::same_file(port_log_.path(), input)) {
    return refuse("the port log", port_log_.path(), "the soundfile being played");
  }
  if (options_.output_path && port_log_.wanted() &&
      files::same_file(*options_.output_path, port_log_.path())) {
    return refuse("the port log", port_log_.path(), "the output file");
  }
  return true;
}

bool AudioOutput::engine_started(const FrontEndState& front_end) {
  if (!outputs_are_apart()) return false;
  uint32_t rate_hz = options_.rate_hz;
  if (options_.output_path) {
    const EngineState& engine = system_.engine;
    const uint64_t most_samples =
        most_output_samples(front_end.file_length, low_byte(engine.divisor),
                            low_byte(engine.file_type), options_.rate_hz);
    const SignalsHeld held;  // until the temporary file is registered
    output::FileSink::Opened opened =
        output::FileSink::open(*options_.output_path, rate_hz, most_samples);
    if (!opened.sink) {
      report_error_(opened.error);
      return false;
    }
    file_ = std::move(opened.sink);
    sink_ = file_.get();
    temporary_slot_ = SignalHandling::remove_on_signal(file_->temporary_path());
    file_writer_ = std::make_unique<output::WriteBehindSink>(*file_);
  } else {
    begin_opening_live();
    output::LiveSink::Opened opened =
        output::LiveSink::open_on(live_options(), std::exchange(live_opening_, {})());
    if (!opened.sink) {
      report_error_(opened.error);
      return false;
    }
    live_ = std::move(opened.sink);
    sink_ = live_.get();
    rate_hz = live_->rate_hz();
  }
  if (!port_log_.open()) return false;
  audio::SampleSink& path_sink = file_writer_ ? *file_writer_ : *sink_;
  path_ =
      std::make_unique<audio::AudioPath>(rate_hz, path_sink, pc_.speaker_level(), pc_.dac_level());
  pc_.flush();  // what came before has no sink yet
  pc_.set_device_sink(this);
  return true;
}

void AudioOutput::begin_opening_live() {
  if (options_.output_path || live_opening_) return;
  live_opening_ = output::LiveSink::begin_own_stream(live_options());
}

output::LiveSinkOptions AudioOutput::live_options() const {
  return {.driver = options_.audio_driver,
          .device = options_.audio_device,
          .rate_hz = options_.rate_given ? options_.rate_hz : 0,
          .wake_fds = wake_fds_};
}

void AudioOutput::playback_starting(const FrontEndState& front_end) {
  total_seconds_ = static_cast<uint32_t>(front_end.total_seconds);
  playback_start_seconds_ = seconds_of(pc_.now());
  const uint32_t threads = render_threads(front_end);
  if (threads < 2) return;
  pc_.flush();                              // what came before is the path's already
  if (threads >= 3) file_writer_->start();  // before the render thread may write
  pipeline_ = std::make_unique<output::RenderPipeline>(*path_);
  pc_.set_batch_units(PIPELINE_BATCH_UNITS);
}

void AudioOutput::deliver(std::span<const timeline::LevelChange> speaker,
                          std::span<const timeline::LevelChange> dac,
                          timeline::VirtualTime known_until) {
  if (port_log_.failed()) failed_ = true;
  if (pipeline_) {
    pipeline_->deliver(speaker, dac, known_until);
    if (pipeline_->sink_failed()) failed_ = true;
    return;
  }
  path_->deliver(speaker, dac, known_until);
  if (path_->sink_failed()) failed_ = true;
  if (live_) {
    const double elapsed = std::max(0.0, live_->played_seconds() - playback_start_seconds_);
    status_.update(std::chrono::steady_clock::now(), static_cast<uint32_t>(elapsed), total_seconds_,
                   path_->take_peak());
  }
}

bool AudioOutput::finish(bool keep, bool drain_live, const std::function<bool()>& stop_wanted) {
  if (!path_) return true;
  pc_.flush();
  pc_.set_device_sink(nullptr);
  if (pipeline_) {
    pipeline_->finish(pc_.now());
  } else {
    path_->finish(pc_.now());
  }
  const bool writer_failed = file_writer_ && !file_writer_->finish();
  const bool sink_failed = writer_failed || path_->sink_failed();
  // The message goes on a line of its own, never glued to the status line.
  status_.erase();
  if (sink_failed) report_sink_error();
  if (live_) {
    // The process ends soon after: its end closes the device, at once
    // where closing it here would play out what the server holds.
    live_->leave_to_process_exit();
    live_->finish(drain_live && !sink_failed, stop_wanted);
    live_.reset();
    return !sink_failed;
  }
  if (!keep || sink_failed) {
    file_->discard();
    forget_temporary();
    return !sink_failed;
  }
  const bool committed = file_->commit();
  forget_temporary();
  if (!committed) report_sink_error();
  return committed;
}

// Sets the starting value of the mask counter that player_install stores,
// as --scramble-start says, and with --verbose or --port-log says on stderr
// which value it is and why. Only the masked types use the counter.
void choose_scramble_start(const HostOptions& options, const pc::HostFiles& files,
                           const FrontEndState& front_end, EngineState& engine) {
  const uint8_t file_type = low_byte(engine.file_type);
  const bool tell = options.verbose || options.port_log_path;
  if (!is_four_bit_type(file_type)) {
    if (tell) std::fprintf(stderr, "korvus: type %u uses no mask counter\n", unsigned{file_type});
    return;
  }
  const unsigned builtin = builtin_scramble_start(file_type);
  if (options.scramble_start_mode == ScrambleStartMode::builtin) {
    if (tell)
      std::fprintf(stderr, "korvus: mask counter starts at %u, the built-in value\n", builtin);
    return;
  }
  if (options.scramble_start_mode == ScrambleStartMode::given) {
    engine.chosen_scramble_start = options.scramble_start;
    if (tell) {
      std::fprintf(stderr, "korvus: mask counter starts at %u, as given\n",
                   unsigned{options.scramble_start});
    }
    return;
  }
  const AutomaticScrambleStart choice =
      choose_automatic_scramble_start(files, front_end.soundfile_handle, file_type, engine);
  if (!choice.read) {
    if (tell) {
      std::fprintf(stderr,
                   "korvus: mask counter starts at %u, the built-in value"
                   " (the file could not be read ahead: %s)\n",
                   builtin, std::strerror(errno));
    }
    return;
  }
  const ScrambleGuess& guess = choice.guess;
  const uint8_t chosen = choice.chosen;
  if (!tell) return;
  if (is_confident(guess)) {
    std::fprintf(stderr, "korvus: mask counter starts at %u, found in the file (confidence %.2f)\n",
                 unsigned{chosen}, guess.confidence);
  } else {
    std::fprintf(stderr,
                 "korvus: mask counter starts at %u, the built-in value (the file suggests %u"
                 " with confidence %.2f, below %.2f)\n",
                 builtin, unsigned{guess.start}, guess.confidence, SCRAMBLE_CONFIDENT);
  }
}

// The host's part at the two moments of a run: the starting value of the
// mask counter is chosen before the tick handler is installed, then the
// audio output opens.
class PlayerHooks final : public RunObserver {
 public:
  PlayerHooks(const HostOptions& options, const pc::HostFiles& files, EngineState& engine,
              AudioOutput& output)
      : options_(options), files_(files), engine_(engine), output_(output) {}

  bool engine_started(const FrontEndState& front_end) override {
    choose_scramble_start(options_, files_, front_end, engine_);
    return output_.engine_started(front_end);
  }
  void playback_starting(const FrontEndState& front_end) override {
    output_.playback_starting(front_end);
  }

 private:
  const HostOptions& options_;
  const pc::HostFiles& files_;
  EngineState& engine_;
  AudioOutput& output_;
};

}  // namespace

uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz) {
  // Every code of the file lasts one sample clock, `divisor` timer clocks.
  const uint64_t clocks = uint64_t(std::max<int64_t>(file_length, 0)) * codes_per_byte(file_type) *
                          std::max<uint8_t>(divisor, 1);
  return clocks * rate_hz / TIMER_CLOCK_HZ + uint64_t{OUTPUT_MARGIN_SECONDS} * rate_hz;
}

RunResult run_on_virtual_pc(const HostOptions& options, const RunHost& host) {
  pc::VirtualPc pc(pc_config(options));
  PortLogFile port_log(options.port_log_path, pc, host.report_error);
  LinuxRuntime runtime(pc.files(), host.console, host.soundfile_alias);
  System system(pc, pc);
  use_virtual_pc_forms(system);
  AudioOutput output(options, pc, system, runtime, port_log, host);
  output.begin_opening_live();
  PlayerKeys keys(
      host.keys, [&output, &runtime] { return output.failed() || runtime.console_failed(); }, pc);
  pc.set_key_source(&keys);
  PlayerHooks hooks(options, pc.files(), system.engine, output);

  RunResult result;
  result.status = run_player(system, runtime, options.player_arguments, hooks);

  result.stopped = host.stop_requested();
  if (runtime.console_failed() && !result.stopped) {
    host.report_error(std::string("the console could not be written (") +
                      std::strerror(runtime.console_error()) + "); playback stopped");
    result.status = 1;
  }
  // Any failure fails the whole run: nothing is committed then.
  if (!port_log.flush() && result.status == 0) result.status = 1;
  const bool played_through = result.status == 0 && !result.stopped;
  // ESC or a stop signal while the last of the sound plays ends it at once.
  const auto stop_wanted = [&host] {
    while (const std::optional<uint8_t> key = host.keys.poll_key()) {
      if (*key == pc::KEY_ESC) return true;
    }
    return host.stop_requested && host.stop_requested();
  };
  if (!output.finish(played_through, !keys.esc_sent(), stop_wanted) && result.status == 0) {
    result.status = 1;
  }
  const bool keep_log = result.status == 0 && !result.stopped;
  if (!port_log.finish(keep_log) && result.status == 0) result.status = 1;
  result.samples_written = output.samples_written();
  return result;
}

int run_korvus(const HostOptions& options, std::FILE* console) {
  const bool live = !options.output_path;
  // The terminal is read only while playing live; a file render reads no
  // keys, but signals stop it all the same. No signal may come between
  // entering the mode and the handlers that restore it.
  std::optional<SignalsHeld> held(std::in_place);
  TerminalMode terminal(live ? STDIN_FILENO : -1);
  SignalHandling signals;
  signals.install(&terminal);
  held.reset();
  const auto stop_requested = [&signals] { return signals.stop_signal() != 0; };
  TerminalKeys terminal_keys(terminal.active() ? STDIN_FILENO : -1, stop_requested);
  StatusLine status(stderr, live && status_line_wanted(stderr, options.quiet));
  std::vector<int> wake_fds = terminal_keys.wake_fds();
  wake_fds.push_back(signals.wake_fd());
  const ErrorReporter report_error = [](const std::string& error) {
    std::fprintf(stderr, "korvus: %s\n", error.c_str());
  };
  const RunHost host{.console = console,
                     .keys = terminal_keys,
                     .status = status,
                     .report_error = report_error,
                     .stop_requested = stop_requested,
                     .wake_fds = wake_fds};
  const int status_code = run_on_virtual_pc(options, host).status;
  terminal.restore();
  signals.reraise_stop_signal();
  return status_code;
}

}  // namespace korvus::host
