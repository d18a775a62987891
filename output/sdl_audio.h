// SDL's audio functions, loaded from the library the first time live
// playback needs them, so that a render to a file never maps SDL and the
// dozens of libraries it depends on (several milliseconds of every run).
#pragma once

#include <SDL.h>

#include <string>

namespace korvus::output {

struct SdlAudio {
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_SetHintWithPriority) SetHintWithPriority = nullptr;
  decltype(&SDL_ResetHint) ResetHint = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_WasInit) WasInit = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetNumAudioDrivers) GetNumAudioDrivers = nullptr;
  decltype(&SDL_GetAudioDriver) GetAudioDriver = nullptr;
  decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver = nullptr;
  decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices = nullptr;
  decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName = nullptr;
  decltype(&SDL_OpenAudioDevice) OpenAudioDevice = nullptr;
  decltype(&SDL_CloseAudioDevice) CloseAudioDevice = nullptr;
  decltype(&SDL_PauseAudioDevice) PauseAudioDevice = nullptr;
  decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus = nullptr;
  decltype(&SDL_GetAudioDeviceSpec) GetAudioDeviceSpec = nullptr;
  decltype(&SDL_GetDefaultAudioInfo) GetDefaultAudioInfo = nullptr;
  decltype(&SDL_free) free = nullptr;
  decltype(&SDL_LinuxSetThreadPriorityAndPolicy) LinuxSetThreadPriorityAndPolicy = nullptr;
};

// The functions, loaded once and kept for the life of the process; nullptr,
// with the reason in `error`, when SDL cannot be loaded.
const SdlAudio* load_sdl_audio(std::string& error);

}  // namespace korvus::output
