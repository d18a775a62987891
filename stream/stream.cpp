#include "stream/stream.h"

#include "engine/engine.h"
#include "engine/system.h"

namespace korvus {

namespace {

constexpr uint16_t OPENED = 0;
constexpr uint16_t PRELOAD_TOO_LARGE = 1;
constexpr uint16_t RING_TOO_SMALL = 2;
constexpr uint16_t FIRST_READ_FAILED = 3;
constexpr uint16_t ALREADY_PLAYING = 4;
constexpr uint16_t OFFSET_OUTSIDE_RING = 5;

constexpr uint16_t PUMPED = 0;
constexpr uint16_t READ_FAILED = 1;

// A ring smaller than the file must hold at least this many bytes.
constexpr uint32_t MIN_STREAMING_RING_BYTES = 0x2000;
// No read crosses a 64 KiB window of the buffer, as a real-mode segment
// cannot. A 16-bit count cannot carry 65536, and 65535 is kept clear of it
// too: both are asked for as 65024 (FE00h).
constexpr uint32_t WINDOW_BYTES = 0x10000;
constexpr uint32_t NEAR_WINDOW_READ_BYTES = 0xFE00;

bool playing(const System& system) { return low_byte(system.engine.playing) != 0; }

// The next chunk: the smallest of what is left, the free space up to the play
// position, the space to the ring's end and to the next window boundary.
uint32_t chunk_bytes(const StreamState& stream, Position snapshot, uint32_t left) {
  uint32_t to_play = snapshot - stream.write_pos;
  if (to_play == 0) to_play = 0xFFFFFFFF;  // an empty ring sets no limit
  const uint32_t to_end = stream.ring_end - stream.write_pos;
  const uint32_t to_window = WINDOW_BYTES - stream.write_pos % WINDOW_BYTES;
  uint32_t n = left;
  for (uint32_t limit : {to_play, to_end, to_window}) n = limit < n ? limit : n;
  if (n == WINDOW_BYTES - 1 || n == WINDOW_BYTES) n = NEAR_WINDOW_READ_BYTES;
  return n;
}

// Reads one chunk into the ring at write_pos; false, with nothing changed,
// when the read fails or comes up short.
bool read_chunk(System& system, Position snapshot, uint32_t left) {
  StreamState& stream = system.stream;
  const uint32_t n = chunk_bytes(stream, snapshot, left);
  const DosRead result = system.dos.read(stream.file_handle, stream.buffer + stream.write_pos,
                                         static_cast<uint16_t>(n));
  if (result.carry || result.bytes_read < n) return false;
  stream.bytes_read += n;
  stream.write_pos += n;
  if (stream.write_pos == stream.ring_end) stream.write_pos = stream.ring_start;
  return true;
}

}  // namespace

uint16_t stream_open(System& system, uint8_t* buffer, uint32_t ring_size, uint16_t streaming,
                     FileHandle file_handle, uint32_t file_length, uint32_t start_offset) {
  StreamState& stream = system.stream;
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
    stream.stop_pos = NO_POSITION;
    if (ring_size < file_length && ring_size < MIN_STREAMING_RING_BYTES) return RING_TOO_SMALL;
    if (stream_pump(system) != PUMPED) return FIRST_READ_FAILED;
    player_start(system);
    return OPENED;
  }
  // The caller has placed the data; the end wraps to the ring's start.
  if (file_length > ring_size) return PRELOAD_TOO_LARGE;
  stream.stop_pos = file_length == ring_size ? 0 : file_length;
  player_start(system);
  return OPENED;
}

uint16_t stream_pump(System& system) {
  StreamState& stream = system.stream;
  Hardware& hardware = system.hardware;
  if (stream.streaming == 0 || stream.more_data == 0) {
    // Nothing to read: let time run to the next interrupt, so that a play
    // loop never spins with time standing still.
    if (playing(system)) hardware.wait_for_interrupt();
    return PUMPED;
  }
  Position snapshot = 0;
  {
    // The tick handler writes play_pos; never copy half of an update.
    InterruptsDisabled quiet(hardware);
    snapshot = stream.play_pos;
  }
  const uint32_t left = stream.total_bytes - stream.bytes_read;
  if (left == 0) {
    stream.stop_pos = stream.write_pos;
    stream.more_data = 0;
  } else if (!read_chunk(system, snapshot, left)) {
    return READ_FAILED;
  }
  // Keep the loop to one call per byte played: wait for the play position.
  constexpr Position LOW_16_BITS = 0xFFFF;
  while ((stream.play_pos & LOW_16_BITS) == (snapshot & LOW_16_BITS) && playing(system)) {
    hardware.wait_for_interrupt();
  }
  return PUMPED;
}

}  // namespace korvus
