// The browser host: the player on a virtual PC inside the page's Worker. Its
// console text, its samples and its waits go to the Worker's script through
// the Module.korvus* functions that its script sets (web/js/worker.js).
#include <emscripten.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/signal_chain.h"
#include "format/foreign_file.h"
#include "info/file_info.h"
#include "pc/key_source.h"
#include "pc/virtual_pc.h"
#include "playback/playback.h"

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
// The next request of a live run's controls that the page has sent (a
// PageRequest, its amount put at `value`), or -1.
EM_JS(int, page_poll_request, (double* value), {
  const request = Module.korvusPollRequest();
  if (!request) return -1;
  HEAPF64[value >> 3] = request.value;
  return request.action;
});
// The samples handed to the page that it has played, or dropped at a seek.
EM_JS(double, page_heard, (), { return Module.korvusHeard(); });
// A seek: the page drops the samples before `at` (counted over the run's
// output) that it has not played; those from `at` on are the file's from
// `seconds` on.
EM_JS(void, page_sought, (double at, double seconds), { Module.korvusSought(at, seconds); });
// How the run ended: a playback::RunEnd.
EM_JS(void, page_run_ended, (int end), { Module.korvusRunEnded(end); });
// True while the samples handed to the page are few enough ahead of what
// it has played.
EM_JS(bool, page_has_room, (double samples_handed_on), {
  return Module.korvusHasRoom(samples_handed_on);
});
// Returns, through the Worker's event loop, once there is room again or a
// key or a request has come.
EM_JS(void, page_wait_for_room, (double samples_handed_on), {
  Asyncify.handleSleep(function(wake_up) { Module.korvusWaitForRoom(samples_handed_on, wake_up); });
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

// What the page's controls ask of a live run (web/js/worker.js sends the
// numbers), each done by the playback as korvus's terminal keys do it.
enum class PageRequest {
  seek_to = 0,   // to `value` seconds of the file's play time
  seek_by = 1,   // by `value` seconds from what is heard
  next = 2,      // the next file of the page's list
  previous = 3,  // the previous one (`value` 1 when there is one), or the start
};

// The run's sound, handed to the page, and the page's controls of it.
class PageOutput final : public playback::PlaybackEvents {
 public:
  PageOutput(Mode mode, uint32_t rate_hz, double start_seconds)
      : mode_(mode), rate_hz_(rate_hz), start_seconds_(start_seconds) {}

  // The samples go to the page as each batch is rendered: in a render a
  // few times a second, live at once and paced by what the page has played.
  playback::AudioTarget target() {
    if (mode_ == Mode::console) return playback::NoAudio{};
    playback::BlockTarget target{.rate_hz = rate_hz_,
                                 .take =
                                     [this](std::span<const int16_t> samples) {
                                       pending_.insert(pending_.end(), samples.begin(),
                                                       samples.end());
                                       taken_ += samples.size();
                                       return true;
                                     },
                                 .rendered = [this](uint64_t) { rendered(); }};
    if (mode_ == Mode::live) {
      target.played_live = true;
      target.heard = [] { return static_cast<uint64_t>(page_heard()); };
      target.drop_queued = [this] {
        pending_.clear();
        dropped_ = true;
      };
    }
    return target;
  }

  // The output starts with the sound, so the page's samples start there; a
  // live run asked to start further on seeks there at once.
  void playback_starting(playback::Playback& run, uint32_t total_seconds, double) override {
    page_playback_starting(static_cast<int>(total_seconds), 0.0);
    playing_ = true;
    if (mode_ == Mode::console) run.press_key(pc::KEY_ESC);
    if (mode_ == Mode::live && start_seconds_ > 0) {
      run.seek_to(start_seconds_);
      tell_seek(run);
    }
  }

  // The requests wait in the Worker until the sound has begun: a seek
  // before it would find nothing to seek in.
  void between_batches(playback::Playback& run) override {
    if (mode_ != Mode::live || !playing_) return;
    double value = 0;
    for (int request = page_poll_request(&value); request >= 0;
         request = page_poll_request(&value)) {
      switch (static_cast<PageRequest>(request)) {
        case PageRequest::seek_to:
          run.seek_to(value);
          break;
        case PageRequest::seek_by:
          run.seek_by(value);
          break;
        case PageRequest::next:
          run.next_file();
          break;
        case PageRequest::previous:
          run.previous_file(value != 0);
          break;
      }
      tell_seek(run);
    }
  }

  // Hands on what is left, after the run.
  void finish() { post_pending(); }

 private:
  // Paced by the samples handed to the page, not by those rendered: a seek
  // renders samples that the page never gets.
  void rendered() {
    if (mode_ == Mode::render && pending_.size() < rate_hz_ / RENDER_POSTS_PER_SECOND) return;
    post_pending();
    const double handed_on = static_cast<double>(taken_);
    if (mode_ == Mode::live && !page_has_room(handed_on)) page_wait_for_room(handed_on);
  }
  void post_pending() {
    if (pending_.empty()) return;
    page_samples(pending_.data(), pending_.size());
    pending_.clear();
  }
  // After a request: where a seek it made takes effect. Right after it,
  // nothing of what follows is heard yet, so the time heard is its target.
  void tell_seek(playback::Playback& run) {
    if (!dropped_) return;
    dropped_ = false;
    page_sought(static_cast<double>(taken_), run.state().heard_seconds);
  }

  Mode mode_;
  uint32_t rate_hz_;
  double start_seconds_;
  std::vector<int16_t> pending_;
  uint64_t taken_ = 0;
  bool dropped_ = false;  // by a seek, not yet told
  bool playing_ = false;  // the sound has begun
};

// Keys are polled once per batch. The page silences the sound itself on a
// stop, so an ESC that reaches the player a batch late is not heard, and long
// batches cost less: fewer deliveries, and the same sound.
constexpr timeline::VirtualTime BATCH_UNITS = 10 * pc::BATCH_UNITS;

}  // namespace

// Runs the player on a file of the current directory and one option
// argument, as `korvus FILE OPTION` would, and returns its exit status (how
// it ended goes to page_run_ended). mode is a Mode; rate_hz the output rate
// of live and render runs; normalize_lufs the loudness the sound is brought
// to, as `--normalize=LUFS` does (the whole run measured first), or NaN for
// the devices' fixed gains; start_seconds where a live run starts in the
// file. An unknown mode or a rate outside the renderer's range returns -1
// and runs nothing.
extern "C" EMSCRIPTEN_KEEPALIVE int korvus_run(const char* file_name, const char* option, int mode,
                                               int rate_hz, double normalize_lufs,
                                               double start_seconds) {
  if (mode < 0 || mode > static_cast<int>(Mode::render)) return -1;
  if (mode != static_cast<int>(Mode::console) && (rate_hz < static_cast<int>(audio::MIN_RATE_HZ) ||
                                                  rate_hz > static_cast<int>(audio::MAX_RATE_HZ))) {
    return -1;
  }
  std::FILE* console = page_console();
  if (console == nullptr) return 1;
  PageKeys keys;
  PageOutput output(static_cast<Mode>(mode), static_cast<uint32_t>(rate_hz), start_seconds);
  // A name without a dot, or one too long for the player, plays as
  // korvus-convert plays it.
  const playback::FileAlias alias = playback::player_alias_for(file_name);
  playback::RunSettings settings;
  settings.player_arguments = {alias.name, option};
  settings.audio = output.target();
  settings.batch_units = BATCH_UNITS;
  if (!std::isnan(normalize_lufs)) settings.level.normalize_lufs = normalize_lufs;
  const playback::PlaybackHost host{
      .console = console, .keys = &keys, .events = &output, .soundfile_alias = &alias};
  const playback::RunResult result = playback::run_playback(settings, host);
  output.finish();
  std::fclose(console);
  page_run_ended(static_cast<int>(result.end));
  return result.status;
}

// What korvus-info tells of a file of size_bytes whose first `length` bytes
// (the header and the payload's first part) are at `start`: its JSON object.
// The text stays valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* korvus_describe(const char* file_name,
                                                            double size_bytes, const uint8_t* start,
                                                            int length) {
  static std::string json;
  json =
      info::as_json(info::describe(file_name, static_cast<int64_t>(size_bytes),
                                   std::span<const uint8_t>(start, static_cast<size_t>(length))));
  return json.c_str();
}

// What korvus warns of a file named file_name whose first `length` bytes are
// at `start` when it is plainly no soundfile; empty when it may be one. The
// text stays valid until the next call.
extern "C" EMSCRIPTEN_KEEPALIVE const char* korvus_foreign_warning(const char* file_name,
                                                                   const uint8_t* start,
                                                                   int length) {
  static std::string warning;
  const std::optional<ForeignFile> foreign =
      foreign_file(file_name, std::span<const uint8_t>(start, static_cast<size_t>(length)));
  warning = foreign ? foreign_file_warning(*foreign) : "";
  return warning.c_str();
}
