// Copies of a live run's whole state, kept every few seconds of its sound,
// so that a seek to a point already passed (or passed by a copy) goes on
// from the last copy before it instead of playing the file again from its
// start. A copy is taken at a turn of the player's play loop, where all
// that the run holds is the system, its ring, the virtual PC, the render
// and the count of samples: put back at a later turn, the run goes on as it
// went on from there, to the sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/audio_path.h"
#include "engine/engine.h"
#include "pc/host_files.h"
#include "pc/virtual_pc.h"
#include "stream/stream.h"

namespace korvus::playback {

// The ring is not copied: every byte of it that a read has written is the
// file's, read again when the checkpoint is put back; only the bytes that
// no read has reached yet are kept. A checkpoint takes about 12 KB.
struct Checkpoint {
  uint64_t position = 0;  // the run's samples before it, as TransportSink counts them
  EngineState engine;
  StreamState stream;
  int64_t file_read_to = 0;        // where the stream's file was read next
  std::vector<uint8_t> unwritten;  // the ring's bytes from stream.write_pos that no read wrote
  pc::VirtualPc::State pc;
  audio::AudioPath::State path;
};

// The ring's bytes that no read has written yet, from write_pos on: those
// of a ring larger than what was read of the file.
std::vector<uint8_t> unwritten_ring_bytes(const StreamState& stream);
// Puts the ring back as it was at the checkpoint, the bytes that the reads
// wrote read again from the file; false when the file no longer gives them.
bool put_back_ring(const Checkpoint& checkpoint, const pc::HostFiles& files);

// The copies in the order of their positions, one every interval_samples at
// first. At most MAX_CHECKPOINTS are kept: when a copy more is due, every
// other one goes and the interval doubles, so that a long file costs no
// more memory than a short one and its copies stay evenly spread.
class Checkpoints {
 public:
  static constexpr size_t MAX_CHECKPOINTS = 128;

  explicit Checkpoints(uint64_t interval_samples) : interval_(interval_samples) {}

  // Whether a copy is due at this position of the run.
  bool due(uint64_t position) const { return position >= next_; }
  void keep(Checkpoint checkpoint);
  // The last copy at or before `sample`, or null.
  const Checkpoint* at_or_before(uint64_t sample) const;
  // A run put back at `position` takes its next copy one interval on.
  void resumed_at(uint64_t position) { next_ = following(position); }

  size_t count() const { return kept_.size(); }

 private:
  // The first point of the interval's grid after `position`.
  uint64_t following(uint64_t position) const { return (position / interval_ + 1) * interval_; }

  uint64_t interval_;
  uint64_t next_ = 0;
  std::vector<Checkpoint> kept_;
};

}  // namespace korvus::playback
