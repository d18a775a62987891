// Finding, opening and naming SDL's audio devices for the live sink (its
// own header: the rest of the program never sees SDL's): starting SDL's
// audio with the driver asked for, the device's own rate, and what to say
// when a device cannot be opened.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace korvus::output {

struct SdlAudio;

// Loads SDL and starts its audio subsystem with `driver` (empty: SDL's
// choice); nullptr, with the reason in `error`, when it cannot.
const SdlAudio* start_sdl_audio(const std::string& driver, std::string& error);
// Ends SDL's audio subsystem, and SDL itself when nothing else of it runs;
// nothing once an open has not returned (the process's end cleans up).
void stop_sdl_audio(const SdlAudio& sdl);

// The rate that the device (empty: the default one) runs at, when SDL can
// tell it and it is one the renderer supports.
std::optional<uint32_t> device_rate_hz(const SdlAudio& sdl, const std::string& device);

struct OpenedDevice {
  SDL_AudioDeviceID id = 0;  // 0: not opened
  SDL_AudioSpec obtained{};
  std::string error;       // SDL's reason, when id is 0
  bool timed_out = false;  // the open did not return in time
};
// Opens the device (empty: the default one) without allowing changes, on a
// thread of its own, and waits for it up to `limit`: a backend may wait for
// ever for a server that never connects the stream. After a time-out the
// thread and SDL are left to the process's end, which should come soon.
OpenedDevice open_device_within(const SdlAudio& sdl, const std::string& device,
                                const SDL_AudioSpec& desired, std::chrono::milliseconds limit);

// Why the device could not be opened, after a failed open: SDL's reason, or
// the devices there are when the name is unknown, and what may work instead
// (other drivers that open a device here, rendering to a file). Restarts
// SDL's audio to try the other drivers, each open time-limited; the caller
// stops it afterwards.
std::string cannot_open_device(const SdlAudio& sdl, const std::string& driver,
                               const std::string& device, const std::string& reason);

}  // namespace korvus::output
