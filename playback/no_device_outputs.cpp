// A build without files or devices of the host's (the web page): only
// block targets and no sound, and no port log.
#include "playback/sound_output.h"

namespace korvus::playback {

OpenedOutput open_file_output(const FileTarget&, uint64_t, TemporaryFiles&, const ErrorReporter&,
                              const audio::SoundTags&) {
  return {.output = nullptr, .error = "this build writes no sound files"};
}

OpenedOutput open_stream_output(const StreamTarget&, uint64_t, const audio::SoundTags&) {
  return {.output = nullptr, .error = "this build writes no sound streams"};
}

PendingOutput begin_live_output(const LiveTarget&, std::function<bool()>,
                                std::function<std::chrono::milliseconds()>) {
  return [] {
    return OpenedOutput{.output = nullptr, .error = "this build plays on no audio device"};
  };
}

uint32_t meter_threads() { return 0; }

std::string outputs_refusal(const std::string*, const std::string*, const std::string&) {
  return {};
}

}  // namespace korvus::playback
