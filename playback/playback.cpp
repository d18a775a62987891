#include "playback/playback.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_path.h"
#include "engine/tick_entry.h"
#include "format/soundfile.h"
#include "frontend/frontend.h"
#include "playback/checkpoints.h"
#include "playback/port_log_file.h"
#include "playback/sound_output.h"
#include "playback/virtual_pc_forms.h"
#include "stream/stream_pump.h"
#include "system/system.h"

namespace korvus::playback {

namespace {

// Sound that is heard as it is made: the device's, or blocks that a host
// plays at once.
bool played_live(const AudioTarget& audio) {
  if (std::holds_alternative<LiveTarget>(audio)) return true;
  const auto* block = std::get_if<BlockTarget>(&audio);
  return block != nullptr && block->played_live;
}

// When the first pass over a run is made, and over how much of it.
enum class FirstPass : uint8_t {
  none,
  // Over the whole run, before any output is made, so that a stop then
  // leaves nothing behind: a stream's WAV header gives the length it finds,
  // and a normalised render's gain is the whole sound's.
  whole_before_output,
  // Over the start of the run only (LIVE_MEASURE_SECONDS), once the output
  // is open and its rate known, so that it never keeps a listener waiting
  // long. A run that plays the file again after a seek back takes the first
  // run's figures.
  start_once_open,
};

FirstPass first_pass(const RunSettings& settings) {
  if (std::holds_alternative<StreamTarget>(settings.audio)) return FirstPass::whole_before_output;
  if (!settings.level.normalize_lufs || settings.level.gain_db) return FirstPass::none;
  if (played_live(settings.audio)) return FirstPass::start_once_open;
  if (std::holds_alternative<FileTarget>(settings.audio) ||
      std::holds_alternative<BlockTarget>(settings.audio)) {
    return FirstPass::whole_before_output;
  }
  return FirstPass::none;
}

// A render to a file reads no keys and only checks for a stop once per
// batch, which takes microseconds: it runs in batches of 40 ms, ten times
// the live ones.
constexpr timeline::VirtualTime FILE_BATCH_UNITS = 10 * pc::BATCH_UNITS;
// A file render on threads has batches longer still, so that the virtual PC hands its changes
// over seldom and without copying them.
constexpr timeline::VirtualTime PIPELINE_BATCH_UNITS = timeline::UNITS_PER_SECOND / 4;

pc::PcConfig pc_config(const RunSettings& settings) {
  pc::PcConfig config;
  config.card = settings.card;
  if (settings.batch_units != 0) {
    config.batch_units = settings.batch_units;
  } else if (std::holds_alternative<FileTarget>(settings.audio) ||
             std::holds_alternative<StreamTarget>(settings.audio)) {
    config.batch_units = FILE_BATCH_UNITS;
  }
  return config;
}

double gain_factor(double db) { return std::pow(10.0, db / 20.0); }

// The program's own target: blocks handed to its callback.
class BlockOutput final : public SoundOutput, public audio::SampleSink {
 public:
  explicit BlockOutput(const BlockTarget& target) : target_(target) {}

  audio::SampleSink& sink() override { return *this; }
  uint32_t rate_hz() const override { return target_.rate_hz; }
  std::string error() const override { return "the rendered samples were not taken"; }
  bool write(std::span<const int16_t> samples) override {
    taken_ += samples.size();
    return target_.take(samples);
  }
  void rendered(uint64_t samples_written) override {
    if (target_.rendered) target_.rendered(samples_written);
  }
  std::optional<uint64_t> heard_samples() const override {
    if (!target_.heard) return std::nullopt;
    return target_.heard();
  }
  uint64_t written_samples() const override { return taken_; }
  void drop_queued() override {
    if (target_.drop_queued) target_.drop_queued();
  }
  bool close(bool, bool failed, bool, const std::function<bool()>&) override { return !failed; }

 private:
  const BlockTarget& target_;
  uint64_t taken_ = 0;
};

// How long a refused feature's note shows.
constexpr std::chrono::seconds NOTE_SHOWN_FOR{4};

}  // namespace

// What outlasts one run of the player within a Playback: the output, which
// a seek back keeps open for the run that plays the file again, the
// transport between renderer and output, and what the person asked for.
struct Playback::Live {
  std::unique_ptr<SoundOutput> sound;
  TransportSink transport;
  std::optional<MeasuredSound> measured;  // live loudness, by the first run
  bool paused = false;
  bool muted = false;
  double gain_db = 0;
  std::string note;
  std::chrono::steady_clock::time_point note_until{};
  void refuse(const char* why) {
    note = why;
    note_until = std::chrono::steady_clock::now() + NOTE_SHOWN_FOR;
  }
  // Set once the sound has begun, with the file's play time.
  bool playing = false;
  uint32_t total_seconds = 0;
  float level = 0;
  // The run's sample heard at the output's sample device_base, from a seek on.
  uint64_t run_base = 0;
  uint64_t device_base = 0;
  // Asked for and not yet done: an end of the file, a run again to a sample,
  // a seek that a checkpoint of the run serves at the play loop's next turn.
  RunEnd end = RunEnd::played;
  std::optional<uint64_t> restart_at;
  std::optional<uint64_t> restore_to;
  // The console of a run that plays the file again: its text is held back.
  std::FILE* held_console = nullptr;

  ~Live() {
    if (held_console != nullptr) std::fclose(held_console);
  }
  bool ending() const { return end != RunEnd::played || restart_at.has_value(); }
  uint32_t rate_hz() const { return sound ? sound->rate_hz() : 0; }
  // The run's sample that is heard now.
  uint64_t heard_sample() const {
    const std::optional<uint64_t> heard = sound ? sound->heard_samples() : std::nullopt;
    if (!heard) return transport.position();
    return run_base + (*heard > device_base ? *heard - device_base : 0);
  }
  double heard_seconds() const {
    if (!playing || rate_hz() == 0) return 0;
    // The output's first sample is the sound's start. Not held to
    // total_seconds: the sound of some files outlasts the play time that
    // the player works out.
    return double(heard_sample()) / rate_hz();
  }
};

namespace {

// The keys that reach the virtual keyboard: the host's, and an ESC when an
// output (sound, port log, console) has failed or, for a host without keys,
// when a stop was asked for, so that playback stops as it would on ESC.
// Polled once per batch, which makes it the place of the batch event too.
class PlayerKeys final : public pc::KeySource {
 public:
  PlayerKeys(const PlaybackHost& host, std::function<bool()> output_failed, const pc::VirtualPc& pc,
             std::function<void()> between_batches, std::function<bool()> ending)
      : host_(host),
        output_failed_(std::move(output_failed)),
        pc_(pc),
        between_batches_(std::move(between_batches)),
        ending_(std::move(ending)) {}

  std::optional<uint8_t> poll_key() override {
    if (pc_.now() != last_batch_) {
      last_batch_ = pc_.now();
      between_batches_();
    }
    std::optional<uint8_t> key = host_.keys != nullptr ? host_.keys->poll_key() : std::nullopt;
    // Sent again at intervals: the player takes ESC only while its key
    // handler is hooked.
    if (!key && pc_.now() >= next_own_key_ &&
        (output_failed_() || stop_without_keys() || ending_())) {
      next_own_key_ = pc_.now() + OWN_KEY_INTERVAL_UNITS;
      key = pc::KEY_ESC;
    }
    if (key == pc::KEY_ESC) esc_sent_ = true;
    return key;
  }
  void pressed(uint8_t key) {
    if (key == pc::KEY_ESC) esc_sent_ = true;
  }
  bool esc_sent() const { return esc_sent_; }

 private:
  static constexpr timeline::VirtualTime OWN_KEY_INTERVAL_UNITS = timeline::UNITS_PER_SECOND / 10;

  bool stop_without_keys() const {
    return host_.keys == nullptr && host_.stop_requested && host_.stop_requested();
  }

  const PlaybackHost& host_;
  std::function<bool()> output_failed_;
  const pc::VirtualPc& pc_;
  std::function<void()> between_batches_;
  std::function<bool()> ending_;
  timeline::VirtualTime next_own_key_ = 0;
  timeline::VirtualTime last_batch_ = timeline::NEVER;
  bool esc_sent_ = false;
};

// The audio output of one run: opened once the engine runs (so that early
// errors make no file and start no audio device; korvus's own PulseAudio
// stream starts opening, silent, as the run is made, so that it is ready
// sooner), fed by the virtual PC, finished at the end.
class AudioOutput final : public timeline::DeviceSink {
 public:
  // The sound output, once open, is kept in `sound` for a run that plays
  // the file again; the renderer writes through `transport`.
  AudioOutput(const RunSettings& settings, pc::VirtualPc& pc, const System& system,
              const FileRuntime& runtime, PortLogFile& port_log, const PlaybackHost& host,
              const ErrorReporter& report_error, TemporaryFiles& temporary_files,
              std::unique_ptr<SoundOutput>& sound, TransportSink& transport,
              std::optional<MeasuredSound>& live_measured, std::function<bool()> while_waiting,
              std::function<std::chrono::milliseconds()> between_waits)
      : settings_(settings),
        file_target_(std::get_if<FileTarget>(&settings.audio)),
        pc_(pc),
        system_(system),
        runtime_(runtime),
        port_log_(port_log),
        host_(host),
        status_(host.status),
        report_error_(report_error),
        temporary_files_(temporary_files),
        sound_(sound),
        transport_(transport),
        live_measured_(live_measured) {
    // A run that plays the file again keeps the output of the one before.
    if (const auto* live = std::get_if<LiveTarget>(&settings.audio); live && !sound_) {
      live_opening_ = begin_live_output(*live, std::move(while_waiting), std::move(between_waits));
    }
  }

  bool engine_started(const FrontEndState& front_end);
  void playback_starting(const FrontEndState& front_end);
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override;
  void deliver_timelines(timeline::LevelTimeline& speaker, timeline::LevelTimeline& dac,
                         timeline::VirtualTime known_until) override;

  // Completes the output after the run; false (with the reason reported)
  // when it could not be completed. keep: the run played through;
  // stop_wanted may cut the live drain short (see output::LiveSink::finish).
  bool finish(bool keep, bool drain_live, const std::function<bool()>& stop_wanted);
  // Ends the run's render and leaves the output open for the next run.
  void end_render();
  // The peak level of the samples since the last call, 0 to 1.
  float take_peak() { return path_ && !threaded_ ? path_->take_peak() : 0.0F; }
  // The render, while the run renders it itself; null before the sound
  // begins, without sound, or on threads.
  audio::AudioPath* own_path() { return threaded_ ? nullptr : path_.get(); }
  const bool& failed() const { return failed_; }
  uint64_t samples_written() const { return path_ ? path_->samples_written() : 0; }

 private:
  // The output the settings ask for; false, with the reason reported, when
  // it cannot be opened. No output is no sound.
  bool open(const FrontEndState& front_end);
  // The gain and ceiling of the output, measuring the sound first (once
  // the output's rate is known) where it is normalised.
  audio::OutputShape output_shape();
  // The title, software and how the render was made, for its tags.
  audio::SoundTags tags(const FrontEndState& front_end, uint32_t rate_hz) const;
  // The first pass over this run at rate_hz, at most most_samples of it.
  std::optional<MeasuredSound> measure(uint32_t rate_hz, std::optional<uint64_t> most_samples) {
    return measure_sound(settings_, rate_hz, most_samples, host_.soundfile_alias,
                         host_.stop_requested);
  }

  // Refuses an output or a port log that is the soundfile itself, or the
  // other one; false with the reason reported.
  bool outputs_are_apart() const;

  const RunSettings& settings_;
  const FileTarget* file_target_;  // null for the other targets
  pc::VirtualPc& pc_;
  const System& system_;
  const FileRuntime& runtime_;
  PortLogFile& port_log_;
  const PlaybackHost& host_;
  StatusDisplay* status_;
  const ErrorReporter& report_error_;
  TemporaryFiles& temporary_files_;
  std::unique_ptr<SoundOutput>& sound_;
  TransportSink& transport_;
  std::optional<MeasuredSound>& live_measured_;  // kept from the first run
  // Calling it waits for the live device's open that the constructor began.
  PendingOutput live_opening_;
  std::unique_ptr<audio::AudioPath> path_;
  bool threaded_ = false;                  // the output renders on threads of its own
  std::optional<MeasuredSound> measured_;  // by the first pass
  double gain_db_ = 0.0;
  bool failed_ = false;
};

bool AudioOutput::outputs_are_apart() const {
  const std::string refusal =
      outputs_refusal(file_target_ ? &file_target_->path : nullptr,
                      port_log_.wanted() ? &port_log_.path() : nullptr, runtime_.opened_path());
  if (refusal.empty()) return true;
  report_error_(refusal);
  return false;
}

bool AudioOutput::open(const FrontEndState& front_end) {
  if (sound_) return true;  // kept from the run before
  OpenedOutput opened;
  if (file_target_) {
    const EngineState& engine = system_.engine;
    opened =
        open_file_output(*file_target_,
                         most_output_samples(front_end.file_length, low_byte(engine.divisor),
                                             low_byte(engine.file_type), file_target_->rate_hz),
                         temporary_files_, report_error_, tags(front_end, file_target_->rate_hz));
  } else if (const auto* stream = std::get_if<StreamTarget>(&settings_.audio)) {
    // The header gives the length, which the first pass has told.
    if (!measured_) {
      report_error_("the render could not be measured for its stream's header");
      return false;
    }
    opened = open_stream_output(*stream, measured_->samples, tags(front_end, stream->rate_hz));
  } else if (live_opening_) {
    opened = std::exchange(live_opening_, {})();
  } else if (const auto* block = std::get_if<BlockTarget>(&settings_.audio)) {
    opened.output = std::make_unique<BlockOutput>(*block);
  } else {
    return true;
  }
  if (!opened.output) {
    report_error_(opened.error);
    return false;
  }
  sound_ = std::move(opened.output);
  return true;
}

audio::OutputShape AudioOutput::output_shape() {
  audio::OutputShape shape;
  const Level& level = settings_.level;
  if (level.gain_db) {
    gain_db_ = *level.gain_db;
    shape.gain = gain_factor(gain_db_);
    return shape;
  }
  if (!level.normalize_lufs) return shape;
  if (first_pass(settings_) == FirstPass::start_once_open) {
    if (!live_measured_) {
      live_measured_ =
          measure(sound_->rate_hz(), uint64_t{LIVE_MEASURE_SECONDS} * sound_->rate_hz());
    }
    measured_ = live_measured_;
  }
  if (!measured_) return shape;
  gain_db_ = normalizing_gain_db(*measured_, *level.normalize_lufs);
  shape.gain = gain_factor(gain_db_);
  shape.ceiling = gain_factor(TRUE_PEAK_CEILING_DBTP);
  if (settings_.tell_level) {
    std::fprintf(stderr,
                 "korvus: measured %.1f LUFS, true peak %.1f dBTP over %.1f s; gain %+.1f dB\n",
                 measured_->integrated_lufs, measured_->true_peak_dbtp,
                 double(measured_->samples) / sound_->rate_hz(), gain_db_);
  }
  return shape;
}

audio::SoundTags AudioOutput::tags(const FrontEndState& front_end, uint32_t rate_hz) const {
  const EngineState& engine = system_.engine;
  const std::string& path = runtime_.opened_path();
  const size_t slash = path.rfind('/');
  const uint8_t file_type = low_byte(engine.file_type);
  std::string start = "none";
  if (is_four_bit_type(file_type)) {
    start =
        std::to_string(engine.chosen_scramble_start.value_or(builtin_scramble_start(file_type)));
  }
  // The gain is known once the first pass has measured, which comes first.
  double gain_db = settings_.level.gain_db.value_or(0.0);
  if (!settings_.level.gain_db && settings_.level.normalize_lufs && measured_) {
    gain_db = normalizing_gain_db(*measured_, *settings_.level.normalize_lufs);
  }
  char gain[32];
  std::snprintf(gain, sizeof gain, "%+.1f dB", gain_db);
  const bool blaster = low_byte(engine.output_device) == OUT_BLASTER;
  return {.title = slash == std::string::npos ? path : path.substr(slash + 1),
          .software = std::string("korvus ") + KORVUS_VERSION,
          .comment = std::string("device ") + (blaster ? "Sound Blaster" : "PC speaker") +
                     ", volume " + std::to_string(front_end.volume_copy) + ", " +
                     std::to_string(rate_hz) + " Hz, mask counter start " + start + ", gain " +
                     gain};
}

bool AudioOutput::engine_started(const FrontEndState& front_end) {
  if (!outputs_are_apart()) return false;
  if (first_pass(settings_) == FirstPass::whole_before_output) {
    const auto* stream = std::get_if<StreamTarget>(&settings_.audio);
    const uint32_t rate_hz = stream         ? stream->rate_hz
                             : file_target_ ? file_target_->rate_hz
                                            : std::get<BlockTarget>(settings_.audio).rate_hz;
    measured_ = measure(rate_hz, std::nullopt);
  }
  if (!open(front_end)) return false;
  if (!port_log_.open()) return false;
  if (!sound_) return true;  // no sound: the signals are dropped
  transport_.attach(&sound_->sink());
  path_ = std::make_unique<audio::AudioPath>(sound_->rate_hz(), transport_, pc_.speaker_level(),
                                             pc_.dac_level(), output_shape());
  pc_.flush();  // what came before has no sink yet
  pc_.set_device_sink(this);
  return true;
}

void AudioOutput::playback_starting(const FrontEndState& front_end) {
  if (!sound_) return;
  // The output starts with the sound: what came before is not heard.
  path_->start_at(pc_.now());
  const uint32_t threads = sound_->render_threads(front_end.total_seconds);
  if (threads < 2) return;
  pc_.flush();  // what came before is the path's already
  sound_->render_on_threads(*path_, threads);
  threaded_ = true;
  pc_.set_batch_units(PIPELINE_BATCH_UNITS);
}

void AudioOutput::deliver_timelines(timeline::LevelTimeline& speaker, timeline::LevelTimeline& dac,
                                    timeline::VirtualTime known_until) {
  // On threads the timelines' storage goes over as it is: a long batch
  // costs no copy.
  if (!threaded_) return deliver(speaker.changes(), dac.changes(), known_until);
  if (port_log_.failed()) failed_ = true;
  sound_->deliver_timelines(speaker, dac, known_until);
  if (sound_->rendering_failed()) failed_ = true;
}

void AudioOutput::deliver(std::span<const timeline::LevelChange> speaker,
                          std::span<const timeline::LevelChange> dac,
                          timeline::VirtualTime known_until) {
  if (port_log_.failed()) failed_ = true;
  if (threaded_) {
    sound_->deliver(speaker, dac, known_until);
    if (sound_->rendering_failed()) failed_ = true;
    return;
  }
  path_->deliver(speaker, dac, known_until);
  if (path_->sink_failed()) failed_ = true;
  sound_->rendered(path_->samples_written());
}

void AudioOutput::end_render() {
  if (!path_) return;
  pc_.flush();
  pc_.set_device_sink(nullptr);
  transport_.skip_until(std::numeric_limits<uint64_t>::max());
  path_->finish(pc_.now());
  path_.reset();
}

bool AudioOutput::finish(bool keep, bool drain_live, const std::function<bool()>& stop_wanted) {
  if (!path_) return true;
  pc_.flush();
  pc_.set_device_sink(nullptr);
  if (threaded_) {
    sound_->finish_rendering(pc_.now());
  } else {
    path_->finish(pc_.now());
  }
  const bool completed = sound_->complete();
  const bool sink_failed = !completed || path_->sink_failed();
  // The message goes on a line of its own, never glued to the status line;
  // without one, the line stays until the last sound has played.
  if (sink_failed) {
    if (status_ != nullptr) status_->erase();
    report_error_(sound_->error());
  }
  const bool closed = sound_->close(keep, sink_failed, drain_live, stop_wanted);
  if (status_ != nullptr) status_->erase();
  return closed;
}

NoTemporaryFiles no_temporary_files;

// The batches of a seek's run ahead: few turns of the host, and each a
// fraction of a millisecond.
constexpr timeline::VirtualTime SKIP_BATCH_UNITS = timeline::UNITS_PER_SECOND / 4;

// A live run keeps a checkpoint this often, in seconds of its sound.
constexpr uint32_t CHECKPOINT_SECONDS = 5;

// A paused run looks at its keys and redraws its status this often.
constexpr std::chrono::milliseconds PAUSED_POLL{50};

bool seeking_allowed(const RunSettings& settings) {
  return !settings.port_log_path && (std::holds_alternative<LiveTarget>(settings.audio) ||
                                     std::holds_alternative<BlockTarget>(settings.audio));
}

const char* const PORT_LOG_NOTE = "no pause or seek while the port log is written";
const char* const WAITING_NOTE = "waiting for the audio device";

}  // namespace

// Everything of one run, in the order it is made.
struct Playback::Wiring final : public RunObserver {
  Wiring(const RunSettings& settings_in, const PlaybackHost& host_in, Playback& owner_in,
         Live& live_in, bool again_in)
      : settings(settings_in),
        host(host_in),
        owner(owner_in),
        live(live_in),
        again(again_in),
        scramble_start(scramble_start_for(settings_in, again_in)),
        report_error(host.report_error ? host.report_error : [](const std::string&) {}),
        temporary_files(host.temporary_files != nullptr ? *host.temporary_files
                                                        : no_temporary_files),
        pc(pc_config(settings)),
        port_log(settings.port_log_path, pc, report_error, temporary_files),
        runtime(pc.files(), again_in ? held_console(live_in, host_in) : host.console,
                host.soundfile_alias, &report_error),
        system(pc, pc),
        output(
            settings, pc, system, runtime, port_log, host, report_error, temporary_files,
            live.sound, live.transport, live.measured,
            [&owner_in] { return owner_in.device_waiting(); },
            [&owner_in] { return owner_in.between_waits(); }),
        keys(
            host, [this] { return output.failed() || runtime.console_failed(); }, pc,
            [this] { between_batches(); }, [this] { return live.ending(); }) {
    use_virtual_pc_forms(system);
    pc.set_key_source(&keys);
  }

  // A run that plays the file again says nothing of the start value again.
  static ScrambleStart scramble_start_for(const RunSettings& settings, bool again) {
    ScrambleStart start = settings.scramble_start;
    if (again) start.tell = false;
    return start;
  }
  static std::FILE* held_console(Live& live, const PlaybackHost& host) {
    if (live.held_console == nullptr) live.held_console = std::fopen("/dev/null", "w");
    return live.held_console != nullptr ? live.held_console : host.console;
  }

  // The host's part at the two moments of the player's run: the starting
  // value of the mask counter is chosen before the tick handler is
  // installed, then the audio output opens.
  bool engine_started(const FrontEndState& front_end) override {
    // A run that plays the file again says nothing again.
    if (settings.warn_of_foreign_files && !again) {
      warn_of_a_foreign_file(pc.files(), front_end.soundfile_handle, front_end.file_name);
    }
    choose_scramble_start(scramble_start, pc.files(), front_end.soundfile_handle, system.engine);
    return output.engine_started(front_end);
  }
  void playback_starting(const FrontEndState& front_end) override {
    output.playback_starting(front_end);
    const double start_seconds =
        static_cast<double>(pc.now()) / static_cast<double>(timeline::UNITS_PER_SECOND);
    live.playing = true;
    live.total_seconds = static_cast<uint32_t>(std::max(front_end.total_seconds, 0));
    if (host.events != nullptr) {
      host.events->playback_starting(owner, live.total_seconds, start_seconds);
    }
  }
  // The player's console text stays as it is; the reason goes beside it.
  void run_failed(const std::string& reason) override { report_error(reason); }
  // A seek that a checkpoint serves is done here; one is kept when due.
  void play_loop_turn() override {
    if (system.loop_turn_wanted) take_turn();
  }
  // A turn's work, apart: while the file is read the loop comes here once a
  // byte played, mostly with nothing to do, and a checkpoint's frame is
  // large.
  [[gnu::noinline]] void take_turn();
  // The checkpoint that a seek to `sample` would go on from: the last at or
  // before it, when that saves running on from the run's position now.
  const Checkpoint* checkpoint_for(uint64_t sample) const;
  // Puts the run back to `checkpoint`, to be heard from `target` on; false,
  // with nothing changed, when the file cannot give the ring back.
  bool restore(const Checkpoint& checkpoint, uint64_t target);

  bool stop_requested() const { return host.stop_requested && host.stop_requested(); }
  void show_status() {
    live.level = std::max(live.level, output.take_peak());
    if (host.status != nullptr && live.playing) {
      host.status->show(owner.state());
      live.level = 0;
    }
  }
  // After each batch: the host's turn, and while paused, the wait.
  void between_batches();
  // Waits a little while paused, waking early on the host's descriptors.
  void wait_while_paused() const;
  // Between two waits for a device that has paused: the host's turn; true
  // when the wait should be given up for a stop.
  bool device_waiting();

  RunResult run();

  const RunSettings& settings;
  const PlaybackHost& host;
  Playback& owner;
  Live& live;
  bool again;  // the file plays again after a seek back
  ScrambleStart scramble_start;
  const ErrorReporter report_error;
  TemporaryFiles& temporary_files;
  pc::VirtualPc pc;
  PortLogFile port_log;
  FileRuntime runtime;
  System system;
  AudioOutput output;
  PlayerKeys keys;
  const timeline::VirtualTime live_batch_units = pc_config(settings).batch_units;
  bool in_skip_batches = false;
  // Kept where a host can seek; made once the output's rate is known.
  const bool keeps_checkpoints = seeking_allowed(settings) && host.events != nullptr;
  std::optional<Checkpoints> checkpoints;
};

void Playback::Wiring::take_turn() {
  system.loop_turn_wanted = false;
  if (!keeps_checkpoints) return;
  audio::AudioPath* const path = output.own_path();
  if (live.restore_to) {
    const uint64_t target = *std::exchange(live.restore_to, std::nullopt);
    const Checkpoint* const checkpoint =
        checkpoints && path != nullptr ? checkpoints->at_or_before(target) : nullptr;
    if (checkpoint != nullptr && restore(*checkpoint, target)) return;
    // The file plays again from its start.
    live.restart_at = target;
  }
  if (path == nullptr) return;
  if (!checkpoints) checkpoints.emplace(uint64_t{CHECKPOINT_SECONDS} * live.rate_hz());
  const uint64_t position = live.transport.position();
  if (!checkpoints->due(position)) return;
  const StreamState& stream = system.stream;
  checkpoints->keep({.position = position,
                     .engine = system.engine,
                     .stream = stream,
                     .file_read_to = pc.files().next_read(stream.file_handle),
                     .unwritten = unwritten_ring_bytes(stream),
                     .pc = pc.snapshot(),
                     .path = path->state()});
}

const Checkpoint* Playback::Wiring::checkpoint_for(uint64_t sample) const {
  if (!keeps_checkpoints || !checkpoints) return nullptr;
  const Checkpoint* const checkpoint = checkpoints->at_or_before(sample);
  if (checkpoint == nullptr) return nullptr;
  const uint64_t position = live.transport.position();
  return sample < position || checkpoint->position > position ? checkpoint : nullptr;
}

bool Playback::Wiring::restore(const Checkpoint& checkpoint, uint64_t target) {
  // Nothing else has changed yet when the file cannot give the ring back.
  if (!put_back_ring(checkpoint, pc.files())) return false;
  system.engine = checkpoint.engine;
  system.stream = checkpoint.stream;
  pc.restore(checkpoint.pc);
  output.own_path()->restore(checkpoint.path);
  live.transport.rewind_to(checkpoint.position);
  live.transport.skip_until(target);
  checkpoints->resumed_at(checkpoint.position);
  return true;
}

void Playback::Wiring::between_batches() {
  // The count of samples moves only as a batch's sound is handed on, which
  // this follows, and a seek comes here too: the play loop's turns between
  // two batches have nothing to do, and the pump does not return for them.
  system.loop_turn_wanted = true;
  if (host.events != nullptr) host.events->between_batches(owner);
  show_status();
  // A seek's run ahead goes in long batches, as a render to a file does.
  const bool skipping = live.transport.skipping();
  if (skipping != in_skip_batches) {
    in_skip_batches = skipping;
    pc.set_batch_units(skipping ? SKIP_BATCH_UNITS : live_batch_units);
  }
  bool held = false;
  // The virtual PC stands still; a seek's run ahead goes on.
  while (live.paused && !live.transport.skipping() && !live.ending() && !stop_requested() &&
         !output.failed() && !keys.esc_sent()) {
    if (!held && live.sound) live.sound->set_paused(true);
    held = true;
    wait_while_paused();
    if (host.events != nullptr) host.events->between_batches(owner);
    if (host.keys != nullptr) {
      while (const std::optional<uint8_t> key = host.keys->poll_key()) {
        if (*key == pc::KEY_ESC) owner.press_key(pc::KEY_ESC);
      }
    }
    show_status();
  }
  if (held && live.sound) live.sound->set_paused(false);
}

bool Playback::Wiring::device_waiting() {
  if (host.events != nullptr) host.events->between_batches(owner);
  show_status();
  if (host.keys != nullptr) {
    while (const std::optional<uint8_t> key = host.keys->poll_key()) {
      if (*key == pc::KEY_ESC) owner.press_key(pc::KEY_ESC);
    }
  }
  return keys.esc_sent() || live.ending() || stop_requested();
}

void Playback::Wiring::wait_while_paused() const {
  const auto* target = std::get_if<LiveTarget>(&settings.audio);
  if (target == nullptr || target->wake_fds.empty()) {
    std::this_thread::sleep_for(PAUSED_POLL);
    return;
  }
  std::vector<pollfd> fds;
  for (const int fd : target->wake_fds) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  ::poll(fds.data(), fds.size(), int(PAUSED_POLL.count()));
}

RunResult Playback::Wiring::run() {
  RunResult result;
  result.status = run_player(system, runtime, settings.player_arguments, *this);
  result.stopped = stop_requested();
  // The play loop ended before its next turn could serve the seek.
  if (live.restore_to) live.restart_at = *std::exchange(live.restore_to, std::nullopt);
  if (live.restart_at && !result.stopped && result.status == 0 && !output.failed()) {
    // Played again from the start at once: the output stays open.
    output.end_render();
    return result;
  }
  live.restart_at.reset();

  if (runtime.console_failed() && !result.stopped) {
    report_error(std::string("the console could not be written (") +
                 std::strerror(runtime.console_error()) + "); playback stopped");
    result.status = 1;
  }
  // Any failure fails the whole run: nothing is committed then.
  if (!port_log.flush() && result.status == 0) result.status = 1;
  const bool played_through = result.status == 0 && !result.stopped;
  // ESC or a stop request while the last of the sound plays ends it at once.
  const auto stop_wanted = [this] {
    if (host.keys != nullptr) {
      while (const std::optional<uint8_t> key = host.keys->poll_key()) {
        if (*key == pc::KEY_ESC) return true;
      }
    }
    return stop_requested();
  };
  if (!output.finish(played_through, !keys.esc_sent(), stop_wanted) && result.status == 0) {
    result.status = 1;
  }
  const bool keep_log = result.status == 0 && !result.stopped;
  if (!port_log.finish(keep_log) && result.status == 0) result.status = 1;
  result.samples_written = output.samples_written();
  if (live.end != RunEnd::played) {
    result.end = live.end;
  } else if (result.stopped || keys.esc_sent()) {
    result.end = RunEnd::stopped;
  }
  return result;
}

Playback::Playback(const RunSettings& settings, const PlaybackHost& host)
    : settings_(settings), host_(host), live_(std::make_unique<Live>()) {
  wiring_ = std::make_unique<Wiring>(settings_, host_, *this, *live_, false);
}

Playback::~Playback() {
  // The runs go before the output they wrote to.
  wiring_.reset();
}

RunResult Playback::run() {
  for (;;) {
    RunResult result = wiring_->run();
    if (!live_->restart_at) return result;
    // Again from the start, up to the sample asked for.
    const uint64_t target = *live_->restart_at;
    live_->restart_at.reset();
    live_->end = RunEnd::played;
    wiring_.reset();
    live_->transport.begin_run(target);
    wiring_ = std::make_unique<Wiring>(settings_, host_, *this, *live_, true);
  }
}

timeline::VirtualTime Playback::now() const { return wiring_->pc.now(); }

void Playback::press_key(uint8_t key) {
  wiring_->keys.pressed(key);
  wiring_->pc.schedule_key(wiring_->pc.now(), key);
}

PlaybackState Playback::state() const {
  std::string note;
  if (live_->sound && live_->sound->waiting_for_device()) {
    note = WAITING_NOTE;
  } else if (std::chrono::steady_clock::now() < live_->note_until) {
    note = live_->note;
  }
  return {.heard_seconds = live_->heard_seconds(),
          .total_seconds = live_->total_seconds,
          .level = live_->level,
          .paused = live_->paused,
          .muted = live_->muted,
          .gain_db = live_->gain_db,
          .note = note};
}

void Playback::set_paused(bool paused) {
  if (!seeking_allowed(settings_)) {
    live_->refuse(PORT_LOG_NOTE);
    return;
  }
  live_->paused = paused;
}

void Playback::seek_to(double seconds) {
  if (!seeking_allowed(settings_)) {
    live_->refuse(PORT_LOG_NOTE);
    return;
  }
  if (!live_->playing || live_->rate_hz() == 0) return;
  seconds = std::clamp(seconds, 0.0, double(live_->total_seconds));
  seek_to_sample(uint64_t(std::llround(seconds * live_->rate_hz())));
}

void Playback::seek_by(double seconds) { seek_to(live_->heard_seconds() + seconds); }

void Playback::seek_to_sample(uint64_t sample) {
  Live& live = *live_;
  // What the output holds is not heard; the run's samples from `sample`
  // on are the next it takes.
  if (live.sound) {
    live.sound->drop_queued();
    live.device_base = live.sound->written_samples();
  }
  live.run_base = sample;
  live.restore_to.reset();
  if (live.restart_at) {
    live.restart_at = sample;
  } else if (wiring_->checkpoint_for(sample) != nullptr) {
    // Put back at the play loop's next turn; nothing is heard until then.
    live.restore_to = sample;
    wiring_->system.loop_turn_wanted = true;
    live.transport.skip_until(std::numeric_limits<uint64_t>::max());
  } else if (sample >= live.transport.position()) {
    live.transport.skip_until(sample);
  } else {
    // Already rendered: the file plays again from its start.
    live.restart_at = sample;
    live.transport.skip_until(std::numeric_limits<uint64_t>::max());
  }
}

bool Playback::device_waiting() { return wiring_ && wiring_->device_waiting(); }

std::chrono::milliseconds Playback::between_waits() {
  constexpr std::chrono::milliseconds SHORTEST{5};
  constexpr std::chrono::milliseconds LONGEST{1000};
  if (!wiring_ || host_.status == nullptr || !live_->playing) return LONGEST;
  wiring_->show_status();
  // Woken again as the next second of the time heard begins.
  const double heard = live_->heard_seconds();
  const auto until_next =
      std::chrono::milliseconds(std::lround((std::floor(heard) + 1 - heard) * 1000.0) + 1);
  return std::clamp(until_next, SHORTEST, LONGEST);
}

void Playback::next_file() { live_->end = RunEnd::next; }

void Playback::previous_file(bool has_previous) {
  if (has_previous && live_->heard_seconds() < PREVIOUS_RESTARTS_AFTER_SECONDS) {
    live_->end = RunEnd::previous;
  } else {
    seek_to(0);
  }
}

void Playback::change_gain(double step_db) {
  live_->gain_db = std::clamp(live_->gain_db + step_db, MIN_GAIN_DB, MAX_GAIN_DB);
  live_->transport.set_gain(live_->gain_db, live_->muted);
}

void Playback::set_muted(bool muted) {
  live_->muted = muted;
  live_->transport.set_gain(live_->gain_db, live_->muted);
}

RunResult run_playback(const RunSettings& settings, const PlaybackHost& host) {
  return Playback(settings, host).run();
}

double normalizing_gain_db(const MeasuredSound& measured, double target_lufs) {
  if (!std::isfinite(measured.integrated_lufs) || !std::isfinite(measured.true_peak_dbtp)) {
    return 0.0;
  }
  return std::min(target_lufs - measured.integrated_lufs,
                  TRUE_PEAK_CEILING_DBTP - TRUE_PEAK_MARGIN_DB - measured.true_peak_dbtp);
}

std::optional<MeasuredSound> measure_sound(const RunSettings& settings, uint32_t rate_hz,
                                           std::optional<uint64_t> most_samples,
                                           const FileAlias* soundfile_alias,
                                           const std::function<bool()>& stop_requested) {
  const std::unique_ptr<SoundMeter> meter = open_sound_meter(rate_hz, most_samples);
  if (!meter) return std::nullopt;
  RunSettings pass = settings;
  pass.port_log_path.reset();
  pass.scramble_start.tell = false;
  pass.tell_level = false;
  pass.level = {};
  pass.batch_units = FILE_BATCH_UNITS;
  pass.audio = BlockTarget{.rate_hz = rate_hz, .take = [&meter](std::span<const int16_t> block) {
                             return meter->write(block);
                           }};
  std::FILE* const no_console = std::fopen("/dev/null", "w");
  if (no_console == nullptr) return std::nullopt;
  // Without keys of the host's, the run turns the stop into ESC itself.
  const PlaybackHost host{
      .console = no_console,
      .stop_requested = [&] { return meter->full() || (stop_requested && stop_requested()); },
      .soundfile_alias = soundfile_alias};
  const RunResult result = run_playback(pass, host);
  std::fclose(no_console);
  if (stop_requested && stop_requested()) return std::nullopt;
  if (!meter->full() && result.status != 0) return std::nullopt;
  return meter->measured();
}

uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz) {
  // Every code of the file lasts one sample clock, `divisor` timer clocks.
  const uint64_t clocks = uint64_t(std::max<int64_t>(file_length, 0)) * codes_per_byte(file_type) *
                          std::max<uint8_t>(divisor, 1);
  return clocks * rate_hz / TIMER_CLOCK_HZ + uint64_t{OUTPUT_MARGIN_SECONDS} * rate_hz;
}

}  // namespace korvus::playback
