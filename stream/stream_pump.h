// stream_pump as a template on the hardware's and the DOS services' types:
// the generic form calls them through their interfaces, and a host that
// knows their types can install the form made for them (System::pump), whose
// waits and reads the compiler inlines.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/hardware.h"
#include "stream/stream.h"
#include "system/system.h"

namespace korvus {

namespace stream_detail {

inline constexpr uint16_t PUMPED = 0;
inline constexpr uint16_t READ_FAILED = 1;

// No read crosses a 64 KiB window of the buffer, as a real-mode segment
// cannot. A 16-bit count cannot carry 65536, and 65535 is kept clear of it
// too: both are asked for as 65024 (FE00h).
inline constexpr uint32_t WINDOW_BYTES = 0x10000;
inline constexpr uint32_t NEAR_WINDOW_READ_BYTES = 0xFE00;

inline bool playing(const System& system) { return low_byte(system.engine.playing) != 0; }

// The next chunk: the smallest of what is left, the free space up to the play
// position, the space to the ring's end and to the next window boundary.
inline uint32_t chunk_bytes(const StreamState& stream, Position snapshot, uint32_t left) {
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
template <typename D>
bool read_chunk(System& system, Position snapshot, uint32_t left) {
  StreamState& stream = system.stream;
  const uint32_t n = chunk_bytes(stream, snapshot, left);
  const DosRead result =
      static_cast<D&>(system.dos)
          .read(stream.file_handle, stream.buffer + stream.write_pos, static_cast<uint16_t>(n));
  if (result.carry || result.bytes_read < n) return false;
  stream.bytes_read += n;
  stream.write_pos += n;
  if (stream.write_pos == stream.ring_end) stream.write_pos = stream.ring_start;
  return true;
}

// One wait for an interrupt, as the hardware's interface has it.
struct PlainWait {
  template <typename H>
  static void once(System&, H& hardware) {
    hardware.wait_for_interrupt();
  }
};

// Lets time run while playing until the play position's low 16 bits differ
// from the snapshot's, so that the play loop makes one call per byte played.
template <typename Wait, typename H>
void wait_for_play_position(System& system, H& hardware, Position snapshot) {
  // The low 16 bits as a 16-bit value, which one comparison with memory
  // tests.
  const auto low_16_bits = [](Position position) { return static_cast<uint16_t>(position); };
  while (low_16_bits(system.stream.play_pos) == low_16_bits(snapshot) && playing(system)) {
    Wait::once(system, hardware);
  }
}

// With nothing to read: byte after byte until playing ends or the host wants
// the play loop's turn, at the first byte played after it says so, which is
// where a turn once a byte would have found it.
template <typename Wait, typename H>
void wait_for_loop_turn(System& system, H& hardware) {
  do {
    wait_for_play_position<Wait>(system, hardware, system.stream.play_pos);
  } while (playing(system) && !system.loop_turn_wanted);
}

}  // namespace stream_detail

// stream_pump for hardware of type H and DOS services of type D: the run's
// (System::hardware and System::dos) must be of those types. Wait::once(
// system, hardware) waits for one interrupt; a host may give a wait that
// knows the tick handler (see virtual_pc_forms.h).
template <typename H, typename D, typename Wait = stream_detail::PlainWait>
uint16_t stream_pump_for(System& system) {
  using namespace stream_detail;
  StreamState& stream = system.stream;
  H& hardware = static_cast<H&>(system.hardware);
  if (stream.streaming == 0 || stream.more_data == 0) {
    // Nothing to read: time runs on at least to the next byte, so that a
    // play loop never spins with time standing still, and on until the
    // host wants the loop's turn: its turns are where it keeps and restores
    // its checkpoints. The wait reads play_pos as it goes, as the one after
    // a read does.
    if (playing(system)) wait_for_loop_turn<Wait>(system, hardware);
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
  } else if (!read_chunk<D>(system, snapshot, left)) {
    return READ_FAILED;
  }
  wait_for_play_position<Wait>(system, hardware, snapshot);
  return PUMPED;
}

}  // namespace korvus
