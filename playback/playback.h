// One run of the player: a fresh virtual PC, the system on it, the runtime
// services over host files, the choice of the mask counter's start, the
// port log and the audio. Every program plays through it; what a program
// supplies is its PlaybackHost: the console, keys and a status display if
// it has them, a stop request, and where the sound goes (RunSettings::audio).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pc/key_source.h"
#include "pc/virtual_pc.h"
#include "playback/file_runtime.h"
#include "playback/scramble_choice.h"
#include "playback/status_display.h"
#include "playback/temporary_files.h"
#include "playback/transport.h"
#include "timeline/virtual_time.h"

namespace korvus::playback {

// The sound rendered into a file whose format follows its extension,
// written under a temporary name and renamed when the run played through.
struct FileTarget {
  std::string path;
  uint32_t rate_hz = 0;
  // The threads of the render: 1, 2 (the virtual PC and the renderer) or 3
  // (and the file's writing); 0 lets the run choose: for a file longer than
  // a few seconds, one more for each processor idle at its start, up to
  // threads_at_most.
  uint32_t threads = 0;
  uint32_t threads_at_most = 3;
};

// The sound played on the live device, which paces the run.
struct LiveTarget {
  std::string driver;  // SDL's names; empty for the default
  std::string device;
  uint32_t rate_hz = 0;  // 0: the device's own rate
  // A wait for the device ends early while one of these is readable (a
  // terminal, a stop signal's pipe): see output::LiveSinkOptions.
  std::vector<int> wake_fds = {};
  // The process ends after the run: the device is left to its end, which
  // drops what the server holds at once. False when more runs follow.
  bool leave_open = true;
};

// The samples handed to the program, block by block, at rate_hz.
struct BlockTarget {
  uint32_t rate_hz = 0;
  // Takes a block of samples; false when they could not be kept, which
  // stops the run as a failed output does.
  std::function<bool(std::span<const int16_t>)> take;
  // After each batch of the virtual PC's sound is rendered, with the count
  // of samples taken so far; may block to pace the run. May be empty.
  std::function<void(uint64_t samples)> rendered = {};
  // Played as it is made, as on a device (the web page's live playback):
  // normalising then measures only the start of a long file, as live
  // playback does, instead of the whole file before the first sound.
  bool played_live = false;
  // For blocks played as they are made: how many of the samples taken have
  // been heard (those dropped included), which a seek by an amount and the
  // time heard count from, and the drop of those taken and not yet heard, at
  // a seek. Both may be empty: what was taken counts as heard then.
  std::function<uint64_t()> heard = {};
  std::function<void()> drop_queued = {};
};

// The sound written to a descriptor (standard output), for a pipe: a WAV
// whose header gives the length that a first pass measures, or FLAC.
struct StreamTarget {
  int fd = 1;
  bool flac = false;
  uint32_t rate_hz = 0;
};

// No sound: the player's text only (the virtual PC's signals are dropped).
struct NoAudio {};

using AudioTarget = std::variant<NoAudio, FileTarget, LiveTarget, BlockTarget, StreamTarget>;

// How loud the run plays: the devices' fixed gains, a fixed gain on top,
// or the sound measured in a first pass (see measure_sound) and brought to
// a target loudness, its true peak kept at or below TRUE_PEAK_CEILING_DBTP.
// Live playback measures at most its first LIVE_MEASURE_SECONDS, every
// other target the whole run.
struct Level {
  std::optional<double> gain_db;
  std::optional<double> normalize_lufs;
};
inline constexpr double TRUE_PEAK_CEILING_DBTP = -1.0;
// Kept below the ceiling, for the rounding of the samples after the gain.
inline constexpr double TRUE_PEAK_MARGIN_DB = 0.05;
inline constexpr uint32_t LIVE_MEASURE_SECONDS = 60;

// EBU R 128 figures of a render, by libebur128.
struct MeasuredSound {
  double integrated_lufs = 0.0;  // -infinity for silence or under 400 ms
  double true_peak_dbtp = 0.0;   // -infinity for silence
  uint64_t samples = 0;          // measured
};
// The gain in dB that brings `measured` to target_lufs, lowered where its
// true peak would pass the ceiling; 0 for silence.
double normalizing_gain_db(const MeasuredSound& measured, double target_lufs);

struct RunSettings {
  // The player's own command line: the file name and its option arguments.
  std::vector<std::string> player_arguments;
  pc::Card card = pc::Card::sound_blaster;
  AudioTarget audio = NoAudio{};
  std::optional<std::string> port_log_path;
  ScrambleStart scramble_start;
  // Say on stderr when the file is plainly not a soundfile (korvus does;
  // the console text stays as it is).
  bool warn_of_foreign_files = false;
  // The virtual time between two deliveries of sound and two polls of the
  // keys; 0 lets the run choose (longer batches for a file).
  timeline::VirtualTime batch_units = 0;
  Level level;
  // Says on stderr what the first pass measured and the gain taken.
  bool tell_level = false;
};

class Playback;

// The moments of a run at which the program takes part, on the run's
// thread. Features that every front door shares (pause, seek, next file,
// gain) belong here and in Playback.
class PlaybackEvents {
 public:
  virtual ~PlaybackEvents() = default;
  // The sound begins: the file's play time, and the virtual time (in
  // seconds since the run began) of its first sample, which is also the
  // output's first sample.
  virtual void playback_starting(Playback&, uint32_t /*total_seconds*/, double /*start_seconds*/) {}
  // Between two batches of virtual time, after the sound of the one before
  // has gone out and before the keys are polled.
  virtual void between_batches(Playback&) {}
};

using ErrorReporter = std::function<void(const std::string&)>;

// What a program supplies to a run. Everything but the console may be left
// out; what is given must outlive the run.
struct PlaybackHost {
  std::FILE* console = nullptr;  // the player's text
  // The keys a person presses. They also turn a stop request into ESC as
  // the host sees fit (korvus's terminal keys do); without keys the run
  // does that itself.
  pc::KeySource* keys = nullptr;
  StatusDisplay* status = nullptr;            // shown while playing live
  std::function<bool()> stop_requested = {};  // polled between batches
  ErrorReporter report_error = {};            // the host's errors (output, audio device)
  TemporaryFiles* temporary_files = nullptr;  // none kept when null
  PlaybackEvents* events = nullptr;
  const FileAlias* soundfile_alias = nullptr;  // a name of the player's for another path
};

// A first pass over the run that `settings` give, rendered at rate_hz without
// sound or text: the figures of at most most_samples of its render (the
// whole of it without), and its length. nullopt when the run could not be
// measured (or this build measures nothing: the web page's) or a stop came.
std::optional<MeasuredSound> measure_sound(const RunSettings& settings, uint32_t rate_hz,
                                           std::optional<uint64_t> most_samples,
                                           const FileAlias* soundfile_alias = nullptr,
                                           const std::function<bool()>& stop_requested = {});

struct RunResult {
  int status = 0;        // the exit status of the player, or 1 after a host error
  bool stopped = false;  // a stop was asked for: a file output was not kept
  uint64_t samples_written = 0;
  RunEnd end = RunEnd::played;
};

class Playback {
 public:
  Playback(const RunSettings& settings, const PlaybackHost& host);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Runs the player once, to the audio target, with the port log, and puts
  // the output in order. The files are kept only when the player played
  // through without a stop and nothing failed (output, log, console). Call
  // it once. Runs on several threads at once are safe, each its own Playback.
  RunResult run();

  // For PlaybackEvents while the run goes on: the virtual time now, and a
  // key pressed now, as if the host's keys had given it.
  timeline::VirtualTime now() const;
  void press_key(uint8_t key);

  // The live features, for PlaybackEvents while the sound plays (live or
  // to blocks). Pausing and seeking are refused while a port log is
  // written, which records one run as it happened; state().note says so.
  PlaybackState state() const;
  void set_paused(bool paused);
  // To `seconds` of the file's play time (held within it), or by `seconds`
  // from what is heard now.
  void seek_to(double seconds);
  void seek_by(double seconds);
  // Ends the file for the next one, as ESC would end it.
  void next_file();
  // Ends the file for the one before (when there is one and the first
  // PREVIOUS_RESTARTS_AFTER_SECONDS are not over), else to its start.
  void previous_file(bool has_previous);
  // The host's gain: GAIN_STEP_DB steps within MIN_GAIN_DB .. MAX_GAIN_DB.
  void change_gain(double step_db);
  void set_muted(bool muted);

 private:
  struct Wiring;
  struct Live;
  void seek_to_sample(uint64_t sample);
  // While the run waits for a device that has paused; true gives the wait up.
  bool device_waiting();
  // After each paced wait for the device: the status shown; how long the
  // next wait may last.
  std::chrono::milliseconds between_waits();

  const RunSettings& settings_;
  const PlaybackHost& host_;
  std::unique_ptr<Live> live_;
  std::unique_ptr<Wiring> wiring_;
};

// Runs once, as Playback::run does.
RunResult run_playback(const RunSettings& settings, const PlaybackHost& host);

// Time added to a render's play time for what comes before and after the
// samples (the probe, the prefill, the stop).
inline constexpr uint32_t OUTPUT_MARGIN_SECONDS = 2;

// The most samples at rate_hz that a run on a soundfile of file_length bytes
// with this header can render: its whole play time and the margin.
uint64_t most_output_samples(int64_t file_length, uint8_t divisor, uint8_t file_type,
                             uint32_t rate_hz);

}  // namespace korvus::playback
