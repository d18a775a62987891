// Finding and naming SDL's audio devices for the live sink: starting SDL's
// audio with the driver asked for, the device's own rate, and what to say
// when a device cannot be opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvus::audio {

struct SdlAudio;

// The rate when neither the options nor the device give one.
inline constexpr uint32_t FALLBACK_RATE_HZ = 48000;

// Loads SDL and starts its audio subsystem with `driver` (empty: SDL's
// choice); nullptr, with the reason in `error`, when it cannot.
const SdlAudio* start_sdl_audio(const std::string& driver, std::string& error);
// Ends SDL's audio subsystem, and SDL itself when nothing else of it runs.
void stop_sdl_audio(const SdlAudio& sdl);

// The rate that the device (empty: the default one) runs at, when SDL can
// tell it and it is one the renderer supports.
std::optional<uint32_t> device_rate_hz(const SdlAudio& sdl, const std::string& device);

// Why the device could not be opened, after a failed open: SDL's reason, or
// the devices there are when the name is unknown, and what may work instead
// (other drivers that open a device here, rendering to a file). Restarts
// SDL's audio to try the other drivers; the caller stops it afterwards.
std::string cannot_open_device(const SdlAudio& sdl, const std::string& driver,
                               const std::string& device);

}  // namespace korvus::audio
