// The streaming ring: the sample buffer filled from the file chunk by chunk
// while the tick handler plays it.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace korvus {

struct System;

using Position = uint32_t;
// The stop position while file data remains to be read: equal to no position.
inline constexpr Position NO_POSITION = 0xFFFFFFFF;

struct StreamState {
  uint8_t* buffer = nullptr;
  Position ring_start = 0;
  uint32_t ring_size = 0;
  Position ring_end = 0;
  Position play_pos = 0;
  Position stop_pos = NO_POSITION;
  Position write_pos = 0;
  uint32_t total_bytes = 0;
  uint32_t bytes_read = 0;
  FileHandle file_handle = NO_FILE;
  uint16_t streaming = 0;
  uint8_t more_data = 0;
};

// Sets the ring up over an open file, reads the first chunk and starts the
// engine. 0 on success; 4 playing, 5 offset outside the ring, 2 ring too
// small to stream, 3 first read failed, 1 file larger than a preloaded ring.
uint16_t stream_open(System& system, uint8_t* buffer, uint32_t ring_size, uint16_t streaming,
                     FileHandle file_handle, uint32_t file_length, uint32_t start_offset);

// Reads the next chunk into the free part of the ring, then waits for the
// play position to move while playing. 0, or 1 when a read failed.
uint16_t stream_pump(System& system);

}  // namespace korvus
