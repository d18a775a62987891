#include "host/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "audio/audio_path.h"
#include "audio/file_sink.h"
#include "audio/live_sink.h"
#include "engine/system.h"
#include "engine/tick_entry.h"
#include "frontend/frontend.h"
#include "host/port_log_file.h"
#include "host/runtime.h"
#include "host/signals.h"
#include "host/status_line.h"
#include "host/terminal.h"
#include "host/terminal_keys.h"
#include "pc/virtual_pc.h"
#include "stream/soundfile.h"
#include "stream/stream_pump.h"

namespace korvus::host {

namespace {

// A render to a file reads no keys and only checks for a stop signal once
// per batch, which takes microseconds: it runs in batches of 40 ms, ten
// times the live ones.
constexpr pc::VirtualTime FILE_BATCH_UNITS = 10 * pc::BATCH_UNITS;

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
  static constexpr pc::VirtualTime FAILURE_KEY_INTERVAL_UNITS = pc::UNITS_PER_SECOND / 10;

  pc::KeySource& terminal_;
  std::function<bool()> output_failed_;
  const pc::VirtualPc& pc_;
  pc::VirtualTime next_failure_key_ = 0;
  bool esc_sent_ = false;
};

// The audio output of one run: opened once the engine runs (so that early
// errors make no file and start no audio device), fed by the virtual PC,
// finished at the end.
class AudioOutput final : public RunObserver, public pc::DeviceSink {
 public:
  AudioOutput(const HostOptions& options, pc::VirtualPc& pc, const EngineState& engine,
              PortLogFile& port_log, StatusLine& status)
      : options_(options), pc_(pc), engine_(engine), port_log_(port_log), status_(status) {}

  bool engine_started(const FrontEndState&) override;
  void playback_starting(const FrontEndState& front_end) override {
    total_seconds_ = static_cast<uint32_t>(front_end.total_seconds);
    playback_start_seconds_ = seconds_of(pc_.now());
  }
  void deliver(std::span<const pc::LevelChange> speaker, std::span<const pc::LevelChange> dac,
               pc::VirtualTime known_until) override;

  // Completes the output after the run; false (with the reason printed) when
  // it could not be completed. keep: the run played through.
  bool finish(bool keep, bool drain_live);
  const bool& failed() const { return failed_; }

 private:
  static double seconds_of(pc::VirtualTime time) {
    return static_cast<double>(time) / static_cast<double>(pc::UNITS_PER_SECOND);
  }
  void report_sink_error() { std::fprintf(stderr, "korvus: %s\n", sink_->error().c_str()); }

  // Refuses an output or a port log that is the soundfile itself, or the
  // other one; false with the reason printed.
  bool outputs_are_apart(const FrontEndState& front_end) const;

  const HostOptions& options_;
  pc::VirtualPc& pc_;
  const EngineState& engine_;
  PortLogFile& port_log_;
  StatusLine& status_;
  std::unique_ptr<audio::FileSink> file_;
  std::unique_ptr<audio::LiveSink> live_;
  audio::SampleSink* sink_ = nullptr;
  std::unique_ptr<audio::AudioPath> path_;
  uint32_t total_seconds_ = 0;
  double playback_start_seconds_ = 0;
  bool failed_ = false;
};

bool AudioOutput::outputs_are_apart(const FrontEndState& front_end) const {
  const std::string input = front_end.file_name;
  const auto refuse = [](const char* what, const std::string& name, const char* other) {
    std::fprintf(stderr, "korvus: %s '%s' is %s; choose another name\n", what, name.c_str(), other);
    return false;
  };
  if (options_.output_path && audio::same_file(*options_.output_path, input)) {
    return refuse("the output", *options_.output_path, "the soundfile being played");
  }
  if (port_log_.wanted() && audio::same_file(port_log_.path(), input)) {
    return refuse("the port log", port_log_.path(), "the soundfile being played");
  }
  if (options_.output_path && port_log_.wanted() &&
      audio::same_file(*options_.output_path, port_log_.path())) {
    return refuse("the port log", port_log_.path(), "the output file");
  }
  return true;
}

bool AudioOutput::engine_started(const FrontEndState& front_end) {
  if (!outputs_are_apart(front_end)) return false;
  if (options_.output_path) {
    const uint64_t most_samples =
        most_output_samples(front_end.file_length, low_byte(engine_.divisor),
                            low_byte(engine_.file_type), options_.rate_hz);
    const SignalsHeld held;  // until the temporary file is registered
    audio::FileSink::Opened opened =
        audio::FileSink::open(*options_.output_path, options_.rate_hz, most_samples);
    if (!opened.sink) {
      std::fprintf(stderr, "korvus: %s\n", opened.error.c_str());
      return false;
    }
    file_ = std::move(opened.sink);
    sink_ = file_.get();
    SignalHandling::remove_on_signal(SignalHandling::FileSlot::output, file_->temporary_path());
  } else {
    audio::LiveSink::Opened opened = audio::LiveSink::open({.driver = options_.audio_driver,
                                                            .device = options_.audio_device,
                                                            .rate_hz = options_.rate_hz});
    if (!opened.sink) {
      std::fprintf(stderr, "korvus: %s\n", opened.error.c_str());
      return false;
    }
    live_ = std::move(opened.sink);
    sink_ = live_.get();
  }
  if (!port_log_.open()) return false;
  path_ = std::make_unique<audio::AudioPath>(options_.rate_hz, *sink_, pc_.speaker_level(),
                                             pc_.dac_level());
  pc_.flush();  // what came before has no sink yet
  pc_.set_device_sink(this);
  return true;
}

void AudioOutput::deliver(std::span<const pc::LevelChange> speaker,
                          std::span<const pc::LevelChange> dac, pc::VirtualTime known_until) {
  path_->deliver(speaker, dac, known_until);
  if (path_->sink_failed() || port_log_.failed()) failed_ = true;
  if (live_) {
    const double elapsed = std::max(0.0, live_->played_seconds() - playback_start_seconds_);
    status_.update(std::chrono::steady_clock::now(), static_cast<uint32_t>(elapsed), total_seconds_,
                   path_->take_peak());
  }
}

bool AudioOutput::finish(bool keep, bool drain_live) {
  if (!path_) return true;
  pc_.flush();
  pc_.set_device_sink(nullptr);
  path_->finish(pc_.now());
  const bool sink_failed = path_->sink_failed();
  if (sink_failed) report_sink_error();
  status_.erase();
  if (live_) {
    live_->finish(drain_live && !sink_failed);
    live_.reset();
    return !sink_failed;
  }
  if (!keep || sink_failed) {
    file_->discard();
    SignalHandling::forget_file(SignalHandling::FileSlot::output);
    return !sink_failed;
  }
  const bool committed = file_->commit();
  SignalHandling::forget_file(SignalHandling::FileSlot::output);
  if (!committed) report_sink_error();
  return committed;
}

}  // namespace

void use_virtual_pc_forms(System& system) {
  system.tick_vector_for = &tick_handler_vector_for<pc::VirtualPc>;
  system.pump = &stream_pump_for<pc::VirtualPc, pc::VirtualPc>;
}

uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz) {
  // Every code of the file lasts one sample clock, `divisor` timer clocks.
  const uint64_t clocks = uint64_t(std::max<int64_t>(file_length, 0)) * codes_per_byte(file_type) *
                          std::max<uint8_t>(divisor, 1);
  return clocks * rate_hz / TIMER_CLOCK_HZ + uint64_t{OUTPUT_MARGIN_SECONDS} * rate_hz;
}

void open_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor: this one.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

int run_korvus(const HostOptions& options, std::FILE* console) {
  const bool live = !options.output_path;
  pc::VirtualPc pc(pc_config(options));
  PortLogFile port_log(options.port_log_path, pc);

  // The terminal is read only while playing live; a file render reads no
  // keys, but signals stop it all the same. No signal may come between
  // entering the mode and the handlers that restore it.
  std::optional<SignalsHeld> held(std::in_place);
  TerminalMode terminal(live ? STDIN_FILENO : -1);
  SignalHandling signals;
  signals.install(&terminal);
  held.reset();
  TerminalKeys terminal_keys(terminal.active() ? STDIN_FILENO : -1,
                             [&signals] { return signals.stop_signal() != 0; });
  StatusLine status(stderr, live && status_line_wanted(stderr, options.quiet));
  LinuxRuntime runtime(pc.files(), console);
  System system(pc, pc);
  use_virtual_pc_forms(system);
  AudioOutput output(options, pc, system.engine, port_log, status);
  PlayerKeys keys(
      terminal_keys, [&output, &runtime] { return output.failed() || runtime.console_failed(); },
      pc);
  pc.set_key_source(&keys);

  int status_code = run_player(system, runtime, options.player_arguments, output);

  const bool signalled = signals.stop_signal() != 0;
  if (runtime.console_failed() && !signalled) {
    std::fprintf(stderr, "korvus: the console could not be written (%s); playback stopped\n",
                 std::strerror(runtime.console_error()));
    status_code = 1;
  }
  // Any failure fails the whole run: nothing is committed then.
  if (!port_log.flush() && status_code == 0) status_code = 1;
  const bool played_through = status_code == 0 && !signalled;
  if (!output.finish(played_through, !keys.esc_sent()) && status_code == 0) status_code = 1;
  if (!port_log.finish(status_code == 0 && !signalled) && status_code == 0) status_code = 1;
  terminal.restore();
  signals.reraise_stop_signal();
  return status_code;
}

}  // namespace korvus::host
