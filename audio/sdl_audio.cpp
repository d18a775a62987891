/*
 * Loads the SDL2 library at run time and hands out a table of its functions, so that callers reach
 * SDL through pointers. The first call of load_sdl_audio() opens the library and looks up each
 * function by name; later calls reuse that result, success or failure. The table is given out only
 * when every lookup succeeded.
 */
#include "audio/sdl_audio.h"

#include <dlfcn.h>

namespace korvus::audio {

namespace {

// The runtime library's soname, which the Debian package installs.
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

struct Loaded {
  SdlAudio functions;
  std::string error;  // empty when every function was found
};

template <typename Function>
bool find(void* library, const char* name, Function& into, std::string& error) {
  // The pointer takes the type of the table's field. dlsym cannot check it, so a field that
  // differs from SDL's own signature would only show once called.
  into = reinterpret_cast<Function>(dlsym(library, name));
  // Keeps the first missing name, as the lookups after it still run.
  if (into == nullptr && error.empty()) error = std::string(SDL_LIBRARY) + " lacks " + name;
  return into != nullptr;
}

Loaded load() {
  Loaded loaded;
  // RTLD_NOW resolves the library's own symbols here, so that a failure shows now and not at a
  // later call. The handle is never closed, which keeps the pointers valid.
  void* const library = dlopen(SDL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    loaded.error = "cannot load SDL: " + std::string(reason != nullptr ? reason : SDL_LIBRARY);
    return loaded;
  }
  SdlAudio& f = loaded.functions;
  std::string& error = loaded.error;
  find(library, "SDL_SetHint", f.SetHint, error);
  find(library, "SDL_SetHintWithPriority", f.SetHintWithPriority, error);
  find(library, "SDL_ResetHint", f.ResetHint, error);
  find(library, "SDL_InitSubSystem", f.InitSubSystem, error);
  find(library, "SDL_QuitSubSystem", f.QuitSubSystem, error);
  find(library, "SDL_WasInit", f.WasInit, error);
  find(library, "SDL_Quit", f.Quit, error);
  find(library, "SDL_GetError", f.GetError, error);
  find(library, "SDL_GetNumAudioDrivers", f.GetNumAudioDrivers, error);
  find(library, "SDL_GetAudioDriver", f.GetAudioDriver, error);
  find(library, "SDL_GetCurrentAudioDriver", f.GetCurrentAudioDriver, error);
  find(library, "SDL_GetNumAudioDevices", f.GetNumAudioDevices, error);
  find(library, "SDL_GetAudioDeviceName", f.GetAudioDeviceName, error);
  find(library, "SDL_OpenAudioDevice", f.OpenAudioDevice, error);
  find(library, "SDL_CloseAudioDevice", f.CloseAudioDevice, error);
  find(library, "SDL_PauseAudioDevice", f.PauseAudioDevice, error);
  find(library, "SDL_GetAudioDeviceStatus", f.GetAudioDeviceStatus, error);
  find(library, "SDL_GetAudioDeviceSpec", f.GetAudioDeviceSpec, error);
  find(library, "SDL_GetDefaultAudioInfo", f.GetDefaultAudioInfo, error);
  find(library, "SDL_free", f.free, error);
  return loaded;
}

}  // namespace

const SdlAudio* load_sdl_audio(std::string& error) {
  // Once per process, as the library itself is.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace korvus::audio
