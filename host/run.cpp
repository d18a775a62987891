#include "host/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_path.h"
#include "audio/file_sink.h"
#include "audio/live_sink.h"
#include "engine/system.h"
#include "engine/tick_entry.h"
#include "frontend/frontend.h"
#include "host/runtime.h"
#include "host/signals.h"
#include "host/status_line.h"
#include "host/terminal.h"
#include "host/terminal_keys.h"
#include "pc/virtual_pc.h"
#include "stream/stream_pump.h"

namespace korvus::host {

namespace {

// A large buffer keeps the port log from costing a system call per line.
constexpr size_t PORT_LOG_BUFFER_BYTES = 1 << 20;

class PortLogFile {
 public:
  explicit PortLogFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, PORT_LOG_BUFFER_BYTES);
  }
  ~PortLogFile() { close(); }
  PortLogFile(const PortLogFile&) = delete;
  PortLogFile& operator=(const PortLogFile&) = delete;
  std::FILE* get() const { return file_; }
  // False when the log could not be written out in full.
  bool close() {
    if (file_ == nullptr) return true;
    const bool written = std::ferror(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    return written;
  }

 private:
  std::FILE* file_;
};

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
// the output has failed, so that playback stops as it would on ESC.
class PlayerKeys final : public pc::KeySource {
 public:
  PlayerKeys(pc::KeySource& terminal, const bool& output_failed)
      : terminal_(terminal), output_failed_(output_failed) {}

  std::optional<uint8_t> poll_key() override {
    std::optional<uint8_t> key = terminal_.poll_key();
    if (!key && output_failed_ && !failure_sent_) {
      failure_sent_ = true;
      key = pc::KEY_ESC;
    }
    if (key == pc::KEY_ESC) esc_sent_ = true;
    return key;
  }
  bool esc_sent() const { return esc_sent_; }

 private:
  pc::KeySource& terminal_;
  const bool& output_failed_;
  bool failure_sent_ = false;
  bool esc_sent_ = false;
};

// The audio output of one run: opened once the engine runs (so that early
// errors make no file and start no audio device), fed by the virtual PC,
// finished at the end.
class AudioOutput final : public RunObserver, public pc::DeviceSink {
 public:
  // wake_fds end a wait for the live device early (see LiveSinkOptions).
  AudioOutput(const HostOptions& options, pc::VirtualPc& pc, StatusLine& status,
              std::vector<int> wake_fds)
      : options_(options), pc_(pc), status_(status), wake_fds_(std::move(wake_fds)) {}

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

  const HostOptions& options_;
  pc::VirtualPc& pc_;
  StatusLine& status_;
  std::vector<int> wake_fds_;
  std::unique_ptr<audio::FileSink> file_;
  std::unique_ptr<audio::LiveSink> live_;
  audio::SampleSink* sink_ = nullptr;
  std::unique_ptr<audio::AudioPath> path_;
  uint32_t total_seconds_ = 0;
  double playback_start_seconds_ = 0;
  bool failed_ = false;
};

bool AudioOutput::engine_started(const FrontEndState&) {
  uint32_t rate_hz = options_.rate_hz;
  if (options_.output_path) {
    audio::FileSink::Opened opened = audio::FileSink::open(*options_.output_path, rate_hz);
    if (!opened.sink) {
      std::fprintf(stderr, "korvus: %s\n", opened.error.c_str());
      return false;
    }
    file_ = std::move(opened.sink);
    sink_ = file_.get();
  } else {
    audio::LiveSink::Opened opened =
        audio::LiveSink::open({.driver = options_.audio_driver,
                               .device = options_.audio_device,
                               .rate_hz = options_.rate_given ? options_.rate_hz : 0,
                               .wake_fds = wake_fds_});
    if (!opened.sink) {
      std::fprintf(stderr, "korvus: %s\n", opened.error.c_str());
      return false;
    }
    live_ = std::move(opened.sink);
    sink_ = live_.get();
    rate_hz = live_->rate_hz();
  }
  path_ = std::make_unique<audio::AudioPath>(rate_hz, *sink_, pc_.speaker_level(), pc_.dac_level());
  pc_.flush();  // what came before has no sink yet
  pc_.set_device_sink(this);
  return true;
}

void AudioOutput::deliver(std::span<const pc::LevelChange> speaker,
                          std::span<const pc::LevelChange> dac, pc::VirtualTime known_until) {
  path_->deliver(speaker, dac, known_until);
  if (path_->sink_failed()) failed_ = true;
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
  // The message goes on a line of its own, never glued to the status line.
  status_.erase();
  if (sink_failed) report_sink_error();
  if (live_) {
    // The process ends soon after: its end closes the device, at once
    // where closing it here would play out what the server holds.
    live_->leave_to_process_exit();
    live_->finish(drain_live && !sink_failed);
    live_.reset();
    return !sink_failed;
  }
  if (!keep || sink_failed) {
    file_->discard();
    return !sink_failed;
  }
  if (!file_->commit()) {
    report_sink_error();
    return false;
  }
  return true;
}

}  // namespace

void use_virtual_pc_forms(System& system) {
  system.tick_vector_for = &tick_handler_vector_for<pc::VirtualPc>;
  system.pump = &stream_pump_for<pc::VirtualPc, pc::VirtualPc>;
}

int run_korvus(const HostOptions& options, std::FILE* console) {
  const bool live = !options.output_path;
  pc::VirtualPc pc(pc_config(options));
  std::unique_ptr<PortLogFile> port_log;
  if (options.port_log_path) {
    port_log = std::make_unique<PortLogFile>(*options.port_log_path);
    if (port_log->get() == nullptr) {
      std::fprintf(stderr, "korvus: cannot write the port log '%s': %s\n",
                   options.port_log_path->c_str(), std::strerror(errno));
      return 1;
    }
    pc.set_port_log(port_log->get());
  }

  // The terminal is read only while playing live; a file render reads no
  // keys, but signals stop it all the same.
  TerminalMode terminal(live ? STDIN_FILENO : -1);
  SignalHandling signals;
  signals.install(&terminal);
  TerminalKeys terminal_keys(terminal.active() ? STDIN_FILENO : -1,
                             [&signals] { return signals.stop_signal() != 0; });
  StatusLine status(stderr, live && status_line_wanted(stderr, options.quiet));
  std::vector<int> wake_fds = terminal_keys.wake_fds();
  wake_fds.push_back(signals.wake_fd());
  AudioOutput output(options, pc, status, std::move(wake_fds));
  PlayerKeys keys(terminal_keys, output.failed());
  pc.set_key_source(&keys);

  LinuxRuntime runtime(pc.files(), console);
  System system(pc, pc);
  use_virtual_pc_forms(system);
  int status_code = run_player(system, runtime, options.player_arguments, output);

  const bool signalled = signals.stop_signal() != 0;
  const bool played_through = status_code == 0 && !signalled;
  if (!output.finish(played_through, !keys.esc_sent()) && status_code == 0) status_code = 1;
  if (port_log && !port_log->close() && status_code == 0) {
    std::fprintf(stderr, "korvus: the port log '%s' could not be written in full\n",
                 options.port_log_path->c_str());
    status_code = 1;
  }
  terminal.restore();
  signals.reraise_stop_signal();
  return status_code;
}

}  // namespace korvus::host
