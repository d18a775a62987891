/*
 * Prepares the shared StreamState and starts the player, either on data already in the ring or
 * after a first pump has read some. Later pumps continue from the positions set here, while the
 * tick handler moves play_pos.
 */
#include "stream/stream.h"

#include "stream/stream_pump.h"
#include "system/system.h"

namespace korvus {

namespace {

using stream_detail::playing;
using stream_detail::PUMPED;

constexpr uint16_t OPENED = 0;
constexpr uint16_t PRELOAD_TOO_LARGE = 1;
constexpr uint16_t RING_TOO_SMALL = 2;
constexpr uint16_t FIRST_READ_FAILED = 3;
constexpr uint16_t ALREADY_PLAYING = 4;
constexpr uint16_t OFFSET_OUTSIDE_RING = 5;

// A ring smaller than the file must hold at least this many bytes.
constexpr uint32_t MIN_STREAMING_RING_BYTES = 0x2000;
}  // namespace

uint16_t stream_open(System& system, uint8_t* buffer, uint32_t ring_size, uint16_t streaming,
                     FileHandle file_handle, uint32_t file_length, uint32_t start_offset) {
  StreamState& stream = system.stream;
  // Comes before any field is set, so a refused call leaves the playing stream's state untouched.
  if (playing(system)) return ALREADY_PLAYING;
  stream.bytes_read = 0;
  stream.buffer = buffer;
  stream.ring_start = 0;
  stream.play_pos = start_offset;
  stream.write_pos = start_offset;
  stream.ring_size = ring_size;
  stream.ring_end = ring_size;
  if (start_offset >= ring_size) return OFFSET_OUTSIDE_RING;
  stream.total_bytes = file_length;
  stream.file_handle = file_handle;
  stream.streaming = streaming;

  if (streaming != 0) {
    stream.more_data = 1;
    // No ring position equals this, so no end is set until a pump finds nothing left to read.
    stream.stop_pos = NO_POSITION;
    if (ring_size < file_length && ring_size < MIN_STREAMING_RING_BYTES) return RING_TOO_SMALL;
    // Must precede player_start(), so that data is there to play; as nothing plays yet, the pump
    // returns without waiting.
    if (stream_pump(system) != PUMPED) return FIRST_READ_FAILED;
    player_start(system);
    return OPENED;
  }
  // The caller has placed the data; the end wraps to the ring's start.
  if (file_length > ring_size) return PRELOAD_TOO_LARGE;
  // A 3000h-byte file in a 4000h ring stops at 3000h; one of 4000h stops at 0, where the position
  // wraps.
  stream.stop_pos = file_length == ring_size ? 0 : file_length;
  player_start(system);
  return OPENED;
}

uint16_t stream_pump(System& system) { return stream_pump_for<Hardware, DosServices>(system); }

}  // namespace korvus
