/*
 * Fills a table of pointers to SDL's functions, looked up by name in the runtime library.
 * load_sdl_audio() hands find_all() to load_functions_once(), which runs it on the first call and
 * answers later calls from the kept result.
 */
#include "output/sdl_audio.h"

#include "output/shared_library.h"

namespace korvus::output {

namespace {

// The runtime library's soname, which the Debian package installs.
constexpr const char* SDL_LIBRARY = "libSDL2-2.0.so.0";

// dlsym() knows no types, so each name must match the field beside it, whose type comes from
// SDL.h. One missing function refuses the whole table, and the error names the first one missing.
void find_all(SharedLibrary& library, SdlAudio& f) {
  library.find("SDL_SetHint", f.SetHint);
  library.find("SDL_SetHintWithPriority", f.SetHintWithPriority);
  library.find("SDL_ResetHint", f.ResetHint);
  library.find("SDL_InitSubSystem", f.InitSubSystem);
  library.find("SDL_QuitSubSystem", f.QuitSubSystem);
  library.find("SDL_WasInit", f.WasInit);
  library.find("SDL_Quit", f.Quit);
  library.find("SDL_GetError", f.GetError);
  library.find("SDL_GetNumAudioDrivers", f.GetNumAudioDrivers);
  library.find("SDL_GetAudioDriver", f.GetAudioDriver);
  library.find("SDL_GetCurrentAudioDriver", f.GetCurrentAudioDriver);
  library.find("SDL_GetNumAudioDevices", f.GetNumAudioDevices);
  library.find("SDL_GetAudioDeviceName", f.GetAudioDeviceName);
  library.find("SDL_OpenAudioDevice", f.OpenAudioDevice);
  library.find("SDL_CloseAudioDevice", f.CloseAudioDevice);
  library.find("SDL_PauseAudioDevice", f.PauseAudioDevice);
  library.find("SDL_GetAudioDeviceStatus", f.GetAudioDeviceStatus);
  library.find("SDL_GetAudioDeviceSpec", f.GetAudioDeviceSpec);
  library.find("SDL_GetDefaultAudioInfo", f.GetDefaultAudioInfo);
  library.find("SDL_free", f.free);
  library.find("SDL_LinuxSetThreadPriorityAndPolicy", f.LinuxSetThreadPriorityAndPolicy);
}

}  // namespace

const SdlAudio* load_sdl_audio(std::string& error) {
  // A failure is kept too: later calls return nullptr with the same reason, without trying again.
  // On success `error` is left as it was.
  return load_functions_once<SdlAudio>(SDL_LIBRARY, "SDL", find_all, error);
}

}  // namespace korvus::output
