// The live sink's device through SDL's audio subsystem, in SDL's callback
// model: SDL's thread asks for a buffer at a time and gets what the feed
// holds, padded with silence.
#pragma once

#include "output/live_output.h"

namespace korvus::output {

// Starts SDL's audio with the driver asked for and opens the device, at
// the rate asked for or the device's own. A name that SDL does not know,
// or a device that does not open, gives an error that says what there is
// and what may work instead.
OpenedOutput open_sdl_output(const LiveSinkOptions& options, const MakeFeed& make_feed);

}  // namespace korvus::output
