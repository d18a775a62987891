// Where a run's rendered sound goes: a file, the live device, or blocks
// handed to the program. The run renders into sink(); the rest of the
// interface is what differs between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/audio_path.h"
#include "audio/sample_sink.h"
#include "playback/playback.h"
#include "timeline/level_timeline.h"
#include "timeline/virtual_time.h"

namespace korvus::playback {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // What the renderer writes to, at rate_hz().
  virtual audio::SampleSink& sink() = 0;
  virtual uint32_t rate_hz() const = 0;
  // Why the output failed, once it has.
  virtual std::string error() const = 0;

  // The threads that a run of total_seconds renders on: 1 keeps the run's
  // own; 2 or 3 call render_on_threads() as the sound begins.
  virtual uint32_t render_threads(int32_t /*total_seconds*/) const { return 1; }
  // From now on `path` is rendered on threads of the output's own, fed by
  // deliver() and ended by finish_rendering().
  virtual void render_on_threads(audio::AudioPath& /*path*/, uint32_t /*threads*/) {}
  virtual void deliver(std::span<const timeline::LevelChange> /*speaker*/,
                       std::span<const timeline::LevelChange> /*dac*/,
                       timeline::VirtualTime /*known_until*/) {}
  // The same for the virtual PC's timelines, whose storage the threads may
  // take instead of copying the changes (see timeline::DeviceSink).
  virtual void deliver_timelines(timeline::LevelTimeline& speaker, timeline::LevelTimeline& dac,
                                 timeline::VirtualTime known_until) {
    deliver(speaker.changes(), dac.changes(), known_until);
  }
  virtual void finish_rendering(timeline::VirtualTime /*end*/) {}
  // Whether the threads' rendering has failed.
  virtual bool rendering_failed() const { return false; }

  // After each batch that the run rendered itself, with the samples so far.
  virtual void rendered(uint64_t /*samples_written*/) {}
  // For a live output: the samples written to it, and those of them that a
  // listener has heard (the device's latency taken off).
  virtual std::optional<uint64_t> heard_samples() const { return std::nullopt; }
  virtual uint64_t written_samples() const { return 0; }
  // Holds playback, the output falling silent, or lets it go on.
  virtual void set_paused(bool /*paused*/) {}
  // Drops what is queued and not yet heard, and goes on (a seek).
  virtual void drop_queued() {}
  // Whether the run waits for a device that has paused.
  virtual bool waiting_for_device() const { return false; }

  // After the last samples: writes out what is held back; false on failure.
  virtual bool complete() { return true; }
  // Closes the output; keep: the run played through and nothing failed
  // (failed: the output itself failed). drain_live lets a live device play
  // out what it holds unless stop_wanted. False, with the reason reported,
  // when it could not be closed as asked.
  virtual bool close(bool keep, bool failed, bool drain_live,
                     const std::function<bool()>& stop_wanted) = 0;
};

struct OpenedOutput {
  std::unique_ptr<SoundOutput> output;  // null on failure
  std::string error;                    // why, when output is null
};

// The file output, under a temporary name kept with temporary_files until
// close(); most_samples is the most the run can render. Its close() reports
// a failed commit to report_error, which must outlive it.
OpenedOutput open_file_output(const FileTarget& target, uint64_t most_samples,
                              TemporaryFiles& temporary_files, const ErrorReporter& report_error,
                              const audio::SoundTags& tags);
// The stream to a descriptor; a WAV's header gives total_samples.
OpenedOutput open_stream_output(const StreamTarget& target, uint64_t total_samples,
                                const audio::SoundTags& tags);

// A sink that measures the loudness of what it takes; with most_samples it
// takes that many, then refuses more and is full().
class SoundMeter : public audio::SampleSink {
 public:
  virtual bool full() const = 0;
  virtual MeasuredSound measured() const = 0;
};
// The first pass's loudness meter, in every build.
std::unique_ptr<SoundMeter> open_sound_meter(uint32_t rate_hz,
                                             std::optional<uint64_t> most_samples);
// The threads beside the run's own that a first pass shares its true-peak
// measure with: two while two processors are idle, else none; none in a
// build without threads (the page's).
uint32_t meter_threads();
// The live device, opened in two steps: the call starts opening korvus's own
// PulseAudio stream on a thread of its own, so that it opens while the run
// starts up; calling the result (once) waits for it, or opens SDL's device
// where it did not open. while_waiting and between_waits as
// output::LiveSinkOptions has them.
using PendingOutput = std::function<OpenedOutput()>;
PendingOutput begin_live_output(const LiveTarget& target, std::function<bool()> while_waiting,
                                std::function<std::chrono::milliseconds()> between_waits);

// Why the output or the port log (null when there is none) may not be
// written: one of them is the soundfile being played, or they are one
// file. Empty when they are apart.
std::string outputs_refusal(const std::string* output_path, const std::string* port_log_path,
                            const std::string& soundfile_path);

}  // namespace korvus::playback
