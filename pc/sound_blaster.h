// The virtual Sound Blaster: its DSP (reset, read and write ports, direct
// DAC output, speaker on and off, identification) and the FM chip's timers
// and status, enough for detection. A plain chip: it knows only its own
// registers and takes the current time as an argument.
#pragma once

#include <cstdint>

#include "pc/device_sink.h"
#include "pc/virtual_time.h"

namespace korvus::pc {

inline constexpr uint16_t SOUND_BLASTER_BASE = 0x220;
inline constexpr uint16_t SOUND_BLASTER_PORTS = 0x10;

class SoundBlaster {
 public:
  // dac receives the heard level: the DAC value while the output is on,
  // DAC_SILENT_LEVEL while it is off.
  explicit SoundBlaster(LevelTimeline& dac);

  // offset is the port minus the base, 00h to 0Fh.
  uint8_t read(uint16_t offset, VirtualTime now);
  void write(uint16_t offset, uint8_t value, VirtualTime now);

 private:
  LevelTimeline& dac_;
  // The chip's state comes here.
};

}  // namespace korvus::pc
