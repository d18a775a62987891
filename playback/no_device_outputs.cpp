// A build without file and live outputs (the web page): only block targets
// and no sound.
#include "playback/sound_output.h"

namespace korvus::playback {

OpenedOutput open_file_output(const FileTarget&, uint64_t, TemporaryFiles&, const ErrorReporter&) {
  return {.output = nullptr, .error = "this build writes no sound files"};
}

PendingOutput begin_live_output(const LiveTarget&) {
  return [] {
    return OpenedOutput{.output = nullptr, .error = "this build plays on no audio device"};
  };
}

}  // namespace korvus::playback
