#include "output/live_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "audio/signal_chain.h"
#include "output/alsa_quiet.h"
#include "output/live_output.h"
#include "output/sdl_audio.h"

namespace korvus::output {

namespace {

// SDL's drivers that play nothing a person hears: never worth suggesting.
constexpr const char* SILENT_DRIVERS[] = {"dummy", "disk"};

std::string joined(const std::vector<std::string>& names, const char* separator = ", ") {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : separator) + name;
  return text;
}

std::vector<std::string> driver_names(const SdlAudio& sdl) {
  std::vector<std::string> names;
  for (int i = 0; i < sdl.GetNumAudioDrivers(); ++i) names.emplace_back(sdl.GetAudioDriver(i));
  return names;
}

std::vector<std::string> device_names(const SdlAudio& sdl) {
  std::vector<std::string> names;
  for (int i = 0; i < sdl.GetNumAudioDevices(0); ++i) {
    if (const char* name = sdl.GetAudioDeviceName(i, 0)) names.emplace_back(name);
  }
  return names;
}

bool contains_ignoring_case(const std::vector<std::string>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(),
                     [&name](const std::string& candidate) { return same_name(candidate, name); });
}

void SDLCALL play_nothing(void*, Uint8*, int) {}

// Asks SDL for `driver`; empty leaves the choice to SDL (and SDL_AUDIODRIVER).
void choose_driver(const SdlAudio& sdl, const std::string& driver) {
  if (driver.empty()) {
    sdl.ResetHint(SDL_HINT_AUDIODRIVER);
  } else {
    sdl.SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
  }
}

// A probe for the hint waits this long for a device: a backend may wait
// for ever for a server that never connects the stream.
constexpr std::chrono::milliseconds PROBE_TIMEOUT{1000};

// Set once an open has not returned: SDL is then busy on another thread,
// and shutting it down would wait for that thread for ever.
bool sdl_left_busy = false;

// Sends stderr to /dev/null for its lifetime: some backends' libraries
// print their own failures there (sndio's "couldn't open play stream"), and
// a probe's outcome is said in the hint.
class StderrSilenced {
 public:
  StderrSilenced() : saved_(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~StderrSilenced() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StderrSilenced(const StderrSilenced&) = delete;
  StderrSilenced& operator=(const StderrSilenced&) = delete;

 private:
  int saved_;
};

// Whether `driver` starts and opens its default device here (paused, so
// that nothing is heard). Leaves SDL alone when the open does not return.
bool driver_opens_device(const SdlAudio& sdl, const std::string& driver) {
  const StderrSilenced quiet;
  choose_driver(sdl, driver);
  if (sdl.InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec desired{};
  desired.freq = int(FALLBACK_RATE_HZ);
  desired.format = AUDIO_S16SYS;
  desired.channels = 1;
  desired.samples = 1024;
  desired.callback = play_nothing;
  const OpenedDevice opened = open_device_within(sdl, {}, desired, PROBE_TIMEOUT);
  if (opened.timed_out) {
    sdl_left_busy = true;
    return false;
  }
  if (opened.id != 0) sdl.CloseAudioDevice(opened.id);
  sdl.QuitSubSystem(SDL_INIT_AUDIO);
  return opened.id != 0;
}

// The drivers other than `failed` that open a device here; stops at one
// whose open does not return.
std::vector<std::string> drivers_that_open(const SdlAudio& sdl, const std::string& failed) {
  std::vector<std::string> working;
  for (const std::string& driver : driver_names(sdl)) {
    const bool silent = std::any_of(std::begin(SILENT_DRIVERS), std::end(SILENT_DRIVERS),
                                    [&driver](const char* name) { return driver == name; });
    if (silent || same_name(driver, failed)) continue;
    if (driver_opens_device(sdl, driver)) working.push_back("--audio-driver=" + driver);
    if (sdl_left_busy) break;
  }
  return working;
}

}  // namespace

const SdlAudio* start_sdl_audio(const std::string& driver, std::string& error) {
  const SdlAudio* const sdl = load_sdl_audio(error);
  if (sdl == nullptr) {
    // The package recommends these libraries without depending on them, so
    // that a machine that only renders files can go without them.
    error = "live playback cannot start: " + error +
            " (live playback needs SDL 2, from Debian's package libsdl2-2.0-0, and"
            " PulseAudio's client, libpulse0, for a PulseAudio server); install them, or use"
            " --output=FILE.wav to render to a file instead";
    return nullptr;
  }
  if (!driver.empty() && !contains_ignoring_case(driver_names(*sdl), driver)) {
    error = "audio driver '" + driver +
            "' is not available (available: " + joined(driver_names(*sdl)) + ")";
    return nullptr;
  }
  const AlsaErrorSilencer alsa_quiet;
  // The host handles SIGINT and SIGTERM itself.
  sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  choose_driver(*sdl, driver);
  if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = cannot_open_device(*sdl, driver, {}, sdl->GetError());
    stop_sdl_audio(*sdl);
    return nullptr;
  }
  return sdl;
}

void stop_sdl_audio(const SdlAudio& sdl) {
  if (sdl_left_busy) return;
  sdl.QuitSubSystem(SDL_INIT_AUDIO);
  if (sdl.WasInit(SDL_INIT_EVERYTHING) == 0) sdl.Quit();
}

std::optional<uint32_t> device_rate_hz(const SdlAudio& sdl, const std::string& device) {
  SDL_AudioSpec spec{};
  bool known = false;
  if (device.empty()) {
    char* name = nullptr;
    known = sdl.GetDefaultAudioInfo(&name, &spec, 0) == 0;
    if (name != nullptr) sdl.free(name);
  } else {
    for (int i = 0; i < sdl.GetNumAudioDevices(0) && !known; ++i) {
      const char* name = sdl.GetAudioDeviceName(i, 0);
      known =
          name != nullptr && same_name(name, device) && sdl.GetAudioDeviceSpec(i, 0, &spec) == 0;
    }
  }
  if (!known || spec.freq < int(audio::MIN_RATE_HZ) || spec.freq > int(audio::MAX_RATE_HZ))
    return std::nullopt;
  return uint32_t(spec.freq);
}

OpenedDevice open_device_within(const SdlAudio& sdl, const std::string& device,
                                const SDL_AudioSpec& desired, std::chrono::milliseconds limit) {
  // Shared with the thread, which may outlive this call.
  struct Open {
    std::string device;
    SDL_AudioSpec desired{};
    std::promise<OpenedDevice> done;
  };
  auto open = std::make_shared<Open>(Open{.device = device, .desired = desired, .done = {}});
  std::future<OpenedDevice> done = open->done.get_future();
  std::thread([&sdl, open] {
    OpenedDevice opened;
    const char* name = open->device.empty() ? nullptr : open->device.c_str();
    opened.id = sdl.OpenAudioDevice(name, 0, &open->desired, &opened.obtained, 0);
    // SDL keeps its error per thread.
    if (opened.id == 0) opened.error = sdl.GetError();
    open->done.set_value(opened);
  }).detach();
  if (done.wait_for(limit) == std::future_status::timeout) {
    OpenedDevice late;
    late.timed_out = true;
    return late;
  }
  return done.get();
}

std::string cannot_open_device(const SdlAudio& sdl, const std::string& driver,
                               const std::string& device, const std::string& reason) {
  if (!device.empty()) {
    const std::vector<std::string> devices = device_names(sdl);
    if (!contains_ignoring_case(devices, device)) {
      return "audio device '" + device + "' not found (available: " + joined(devices) + ")";
    }
  }
  const char* current = sdl.GetCurrentAudioDriver();
  const std::string failed = !driver.empty() ? driver : current != nullptr ? current : "";
  const AlsaErrorSilencer alsa_quiet;
  sdl.QuitSubSystem(SDL_INIT_AUDIO);
  std::vector<std::string> instead = drivers_that_open(sdl, failed);
  if (!sdl_left_busy) choose_driver(sdl, driver);
  instead.push_back("--output=FILE.wav to render to a file");
  return "no audio device could be opened (" + reason + "); try " + joined(instead, " or ");
}

}  // namespace korvus::output
