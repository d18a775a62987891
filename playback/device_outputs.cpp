// The file and live outputs, over output/, and what keeps them apart from
// the soundfile.
#include <algorithm>
#include <memory>
#include <utility>

#include "audio/step_kernel.h"
#include "files/replaced_file.h"
#include "output/cpu_room.h"
#include "output/file_sink.h"
#include "output/live_sink.h"
#include "output/render_pipeline.h"
#include "output/stdout_sink.h"
#include "output/write_behind_sink.h"
#include "playback/sound_output.h"

namespace korvus::playback {

namespace {

// A file render of more play time than this runs the virtual PC, the
// renderer and the file's writing on threads of their own, unless
// FileTarget::threads says otherwise; a shorter one is over before a thread
// would pay for its start.
constexpr int32_t PIPELINE_MIN_SECONDS = 5;

class FileOutput final : public SoundOutput {
 public:
  FileOutput(const FileTarget& target, std::unique_ptr<output::FileSink> file,
             TemporaryFiles& temporary_files, int temporary_slot, const ErrorReporter& report_error)
      : target_(target),
        file_(std::move(file)),
        writer_(std::make_unique<output::WriteBehindSink>(*file_)),
        temporary_files_(temporary_files),
        temporary_slot_(temporary_slot),
        report_error_(report_error) {}
  ~FileOutput() override { forget_temporary(); }

  audio::SampleSink& sink() override { return *writer_; }
  uint32_t rate_hz() const override { return target_.rate_hz; }
  std::string error() const override { return file_->error(); }

  // 1, 2 (the virtual PC and the renderer) or 3 (and the file's encoding
  // and writing).
  uint32_t render_threads(int32_t total_seconds) const override {
    if (target_.threads != 0) return std::min(target_.threads, 3u);
    if (total_seconds <= PIPELINE_MIN_SECONDS) return 1;
    // On a busy machine more threads cost their hand-overs and gain nothing.
    return output::render_threads_for(output::cpu_room_now(), target_.threads_at_most,
                                      output::output_path_compresses(target_.path));
  }
  void render_on_threads(audio::AudioPath& path, uint32_t threads) override {
    if (threads >= 3) writer_->start();  // before the render thread may write
    pipeline_ = std::make_unique<output::RenderPipeline>(path);
  }
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override {
    pipeline_->deliver(speaker, dac, known_until);
  }
  void deliver_timelines(timeline::LevelTimeline& speaker, timeline::LevelTimeline& dac,
                         timeline::VirtualTime known_until) override {
    pipeline_->deliver_timelines(speaker, dac, known_until);
  }
  void finish_rendering(timeline::VirtualTime end) override { pipeline_->finish(end); }
  bool rendering_failed() const override { return pipeline_->sink_failed(); }

  bool complete() override { return writer_->finish(); }
  bool close(bool keep, bool failed, bool, const std::function<bool()>&) override {
    if (!keep || failed) {
      file_->discard();
      forget_temporary();
      return !failed;
    }
    const bool committed = file_->commit();
    forget_temporary();
    if (!committed) report_error_(file_->error());
    return committed;
  }

 private:
  void forget_temporary() { temporary_files_.forget(std::exchange(temporary_slot_, -1)); }

  const FileTarget& target_;
  std::unique_ptr<output::FileSink> file_;
  // Writes to file_, on a thread of its own for long files; declared after
  // it, so that it ends first.
  std::unique_ptr<output::WriteBehindSink> writer_;
  std::unique_ptr<output::RenderPipeline> pipeline_;  // on a second thread, for long files
  TemporaryFiles& temporary_files_;
  int temporary_slot_;
  const ErrorReporter& report_error_;
};

class LiveOutput final : public SoundOutput {
 public:
  LiveOutput(std::unique_ptr<output::LiveSink> live, bool leave_open)
      : live_(std::move(live)), leave_open_(leave_open) {}

  audio::SampleSink& sink() override { return *live_; }
  uint32_t rate_hz() const override { return live_->rate_hz(); }
  std::string error() const override { return live_->error(); }
  std::optional<uint64_t> heard_samples() const override { return live_->heard_samples(); }
  uint64_t written_samples() const override { return live_->written_samples(); }
  void set_paused(bool paused) override { live_->set_paused(paused); }
  void drop_queued() override { live_->drop_queued(); }
  bool waiting_for_device() const override { return live_->waiting(); }

  bool close(bool, bool failed, bool drain_live,
             const std::function<bool()>& stop_wanted) override {
    // When the process ends soon after, its end closes the device, at
    // once where closing it here would play out what the server holds.
    if (leave_open_) live_->leave_to_process_exit();
    live_->finish(drain_live && !failed, stop_wanted);
    live_.reset();
    return !failed;
  }

 private:
  std::unique_ptr<output::LiveSink> live_;
  bool leave_open_;
};

class StreamOutput final : public SoundOutput {
 public:
  StreamOutput(const StreamTarget& target, std::unique_ptr<output::StdoutSink> stream)
      : target_(target), stream_(std::move(stream)) {}

  audio::SampleSink& sink() override { return *stream_; }
  uint32_t rate_hz() const override { return target_.rate_hz; }
  std::string error() const override { return stream_->error(); }
  bool complete() override { return stream_->finish(); }
  bool close(bool, bool failed, bool, const std::function<bool()>&) override { return !failed; }

 private:
  const StreamTarget& target_;
  std::unique_ptr<output::StdoutSink> stream_;
};

}  // namespace

OpenedOutput open_stream_output(const StreamTarget& target, uint64_t total_samples,
                                const audio::SoundTags& tags) {
  output::StdoutSink::Opened opened = output::StdoutSink::open(
      target.fd, target.flac ? output::StreamFormat::flac : output::StreamFormat::wav,
      target.rate_hz, total_samples, tags);
  if (!opened.sink) return {.output = nullptr, .error = opened.error};
  return {.output = std::make_unique<StreamOutput>(target, std::move(opened.sink)), .error = ""};
}

OpenedOutput open_file_output(const FileTarget& target, uint64_t most_samples,
                              TemporaryFiles& temporary_files, const ErrorReporter& report_error,
                              const audio::SoundTags& tags) {
  output::FileSink::Opened opened;
  const int slot = temporary_files.make_and_keep([&] {
    opened = output::FileSink::open(target.path, target.rate_hz, most_samples);
    return opened.sink ? opened.sink->temporary_path() : std::string();
  });
  if (!opened.sink) return {.output = nullptr, .error = opened.error};
  opened.sink->set_tags(tags);
  return {.output = std::make_unique<FileOutput>(target, std::move(opened.sink), temporary_files,
                                                 slot, report_error),
          .error = ""};
}

PendingOutput begin_live_output(const LiveTarget& target, std::function<bool()> while_waiting,
                                std::function<std::chrono::milliseconds()> between_waits) {
  const output::LiveSinkOptions options{
      .driver = target.driver,
      .device = target.device,
      .rate_hz = target.rate_hz,
      .wake_fds = target.wake_fds,
      .while_waiting = std::move(while_waiting),
      .between_waits = std::move(between_waits),
      // The renderer's table is made while the stream opens.
      .rate_known = [](uint32_t rate_hz) { audio::StepKernel::shared(rate_hz); }};
  return [options, leave_open = target.leave_open,
          own_stream = output::LiveSink::begin_own_stream(options)]() -> OpenedOutput {
    output::LiveSink::Opened opened = output::LiveSink::open_on(options, own_stream());
    if (!opened.sink) return {.output = nullptr, .error = opened.error};
    return {.output = std::make_unique<LiveOutput>(std::move(opened.sink), leave_open),
            .error = ""};
  };
}

uint32_t meter_threads() {
  // Two take the true peak off the run's thread, whose render then sets
  // the pace; one alone measures no faster than the run's thread itself.
  return output::cpu_room_now().idle() >= 2 ? 2 : 0;
}

std::string outputs_refusal(const std::string* output_path, const std::string* port_log_path,
                            const std::string& soundfile_path) {
  const auto refusal = [](const char* what, const std::string& name, const char* other) {
    return std::string(what) + " '" + name + "' is " + other + "; choose another name";
  };
  if (output_path && files::same_file(*output_path, soundfile_path)) {
    return refusal("the output", *output_path, "the soundfile being played");
  }
  if (port_log_path && files::same_file(*port_log_path, soundfile_path)) {
    return refusal("the port log", *port_log_path, "the soundfile being played");
  }
  if (output_path && port_log_path && files::same_file(*output_path, *port_log_path)) {
    return refusal("the port log", *port_log_path, "the output file");
  }
  return {};
}

}  // namespace korvus::playback
