// The browser host: the player on a virtual PC inside the page's Worker. Its
// console text, its samples and its waits go to the Worker's script through
// the Module.korvus* functions that its script sets (web/js/worker.js).
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_path.h"
#include "audio/sample_sink.h"
#include "audio/signal_chain.h"
#include "frontend/frontend.h"
#include "host/runtime.h"
#include "host/scramble_choice.h"
#include "host/virtual_pc_forms.h"
#include "pc/virtual_pc.h"
#include "system/system.h"

namespace {

using namespace korvus;

// clang-format off
EM_JS(void, page_print, (const char* text, size_t length), {
  Module.korvusPrint(HEAPU8.slice(text, text + length));
});
EM_JS(void, page_samples, (const int16_t* samples, size_t count), {
  Module.korvusSamples(HEAP16.subarray(samples >> 1, (samples >> 1) + count));
});
EM_JS(void, page_playback_starting, (int total_seconds, double start_seconds), {
  Module.korvusPlaybackStarting(total_seconds, start_seconds);
});
// The next key the page has sent, or -1.
EM_JS(int, page_poll_key, (), { return Module.korvusPollKey(); });
// True while the samples written are few enough ahead of what has played.
EM_JS(bool, page_has_room, (double samples_written), {
  return Module.korvusHasRoom(samples_written);
});
// Returns, through the Worker's event loop, once there is room again or a
// key has come.
EM_JS(void, page_wait_for_room, (double samples_written), {
  Asyncify.handleSleep(function(wake_up) { Module.korvusWaitForRoom(samples_written, wake_up); });
});
// clang-format on

enum class Mode {
  console = 0,  // the text only: ESC as playback starts, no sound
  live = 1,     // samples paced by what the page has played
  render = 2,   // every sample, as fast as it goes
};

// The player's console text goes to the page, unbuffered and byte for byte.
std::FILE* page_console() {
  const cookie_io_functions_t functions{
      .read = nullptr,
      .write = [](void*, const char* data, size_t size) -> ssize_t {
        page_print(data, size);
        return static_cast<ssize_t>(size);
      },
      .seek = nullptr,
      .close = nullptr,
  };
  std::FILE* console = fopencookie(nullptr, "w", functions);
  if (console != nullptr) std::setvbuf(console, nullptr, _IONBF, 0);
  return console;
}

class PageKeys final : public pc::KeySource {
 public:
  std::optional<uint8_t> poll_key() override {
    const int key = page_poll_key();
    if (key < 0) return std::nullopt;
    return static_cast<uint8_t>(key);
  }
};

// Samples are handed to the page at most this often in a render, so that a
// long render is not one message per batch.
constexpr uint32_t RENDER_POSTS_PER_SECOND = 4;

// The run's sound, fed by the virtual PC and handed to the page.
class PageOutput final : public RunObserver, public timeline::DeviceSink, public audio::SampleSink {
 public:
  PageOutput(Mode mode, uint32_t rate_hz, pc::VirtualPc& pc, EngineState& engine)
      : mode_(mode), rate_hz_(rate_hz), pc_(pc), engine_(engine) {}

  // The mask counter's starting value is chosen as korvus chooses it by
  // default, then the output opens.
  bool engine_started(const FrontEndState& front_end) override {
    const uint8_t file_type = low_byte(engine_.file_type);
    if (is_four_bit_type(file_type)) {
      host::choose_automatic_scramble_start(pc_.files(), front_end.soundfile_handle, file_type,
                                            engine_);
    }
    if (mode_ == Mode::console) return true;
    path_ =
        std::make_unique<audio::AudioPath>(rate_hz_, *this, pc_.speaker_level(), pc_.dac_level());
    pc_.flush();  // what came before has no sink yet
    pc_.set_device_sink(this);
    return true;
  }
  void playback_starting(const FrontEndState& front_end) override {
    page_playback_starting(
        front_end.total_seconds,
        static_cast<double>(pc_.now()) / static_cast<double>(timeline::UNITS_PER_SECOND));
    if (mode_ == Mode::console) pc_.schedule_key(pc_.now(), pc::KEY_ESC);
  }

  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override {
    path_->deliver(speaker, dac, known_until);
    if (mode_ == Mode::render && pending_.size() < rate_hz_ / RENDER_POSTS_PER_SECOND) return;
    post_pending();
    const double written = static_cast<double>(path_->samples_written());
    if (mode_ == Mode::live && !page_has_room(written)) page_wait_for_room(written);
  }

  bool write(std::span<const int16_t> samples) override {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    return true;
  }
  std::string error() const override { return {}; }

  // Renders the rest and hands it on, after the run.
  void finish() {
    if (!path_) return;
    pc_.flush();
    pc_.set_device_sink(nullptr);
    path_->finish(pc_.now());
    post_pending();
  }

 private:
  void post_pending() {
    if (pending_.empty()) return;
    page_samples(pending_.data(), pending_.size());
    pending_.clear();
  }

  Mode mode_;
  uint32_t rate_hz_;
  pc::VirtualPc& pc_;
  EngineState& engine_;
  std::unique_ptr<audio::AudioPath> path_;
  std::vector<int16_t> pending_;
};

// Keys are polled once per batch. The page silences the sound itself on a
// stop, so an ESC that reaches the player a batch late is not heard, and long
// batches cost less: fewer deliveries, and the same sound.
constexpr timeline::VirtualTime BATCH_UNITS = 10 * pc::BATCH_UNITS;

}  // namespace

// Runs the player on a file of the current directory and one option
// argument, as `korvus FILE OPTION` would, and returns its exit status. mode
// is a Mode; rate_hz the output rate of live and render runs.
// An unknown mode or a rate outside the renderer's range returns -1 and
// runs nothing.
extern "C" EMSCRIPTEN_KEEPALIVE int korvus_run(const char* file_name, const char* option, int mode,
                                               int rate_hz) {
  if (mode < 0 || mode > static_cast<int>(Mode::render)) return -1;
  if (mode != static_cast<int>(Mode::console) && (rate_hz < static_cast<int>(audio::MIN_RATE_HZ) ||
                                                  rate_hz > static_cast<int>(audio::MAX_RATE_HZ))) {
    return -1;
  }
  pc::VirtualPc pc(pc::PcConfig{.card = pc::Card::sound_blaster, .batch_units = BATCH_UNITS});
  PageKeys keys;
  pc.set_key_source(&keys);
  std::FILE* console = page_console();
  if (console == nullptr) return 1;
  host::LinuxRuntime runtime(pc.files(), console);
  System system(pc, pc);
  host::use_virtual_pc_forms(system);
  PageOutput output(static_cast<Mode>(mode), static_cast<uint32_t>(rate_hz), pc, system.engine);
  const int status =
      run_player(system, runtime, std::vector<std::string>{file_name, option}, output);
  output.finish();
  std::fclose(console);
  return status;
}
