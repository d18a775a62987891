// The live sink's device as a PulseAudio stream of our own. SDL's
// PulseAudio driver leaves the size of the server's requests to the
// server, which asks every 20 ms, and each request wakes the process: most
// of what live playback costs. This stream asks for a device buffer (about
// 170 ms) at a time, and a stop drops at once what the server holds.
#pragma once

#include <functional>
#include <string>

#include "output/live_output.h"

namespace korvus::output {

// Whether to try our own stream for the driver asked for (SDL's name;
// empty: SDL_AUDIODRIVER's first choice, else SDL's own choice).
bool pulse_output_wanted(const std::string& driver);

// Connects to the PulseAudio server, when one answers within a moment
// (none is started), and opens a stream on the device (SDL's name for it,
// which is the sink's description, or the sink's name; empty: the default
// sink) at the rate asked for or the device's own. No output, with the
// reason, when any of it fails: SDL's driver then tries, and says why not.
OpenedOutput open_pulse_output(const LiveSinkOptions& options, const MakeFeed& make_feed);

// The same, started on a thread of its own: calling the result (once) waits
// for the open, up to the same limit counted from the start.
using PendingOutput = std::function<OpenedOutput()>;
PendingOutput begin_pulse_output(const LiveSinkOptions& options, const MakeFeed& make_feed);

}  // namespace korvus::output
