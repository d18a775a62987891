/*
 * Saves and restores the ring around a checkpoint, and keeps the checkpoints sorted by position
 * with at most one in each cell of the interval. Saving copies only the bytes that no read has
 * filled; restoring reads the others from the file again, so its handle must still be readable.
 * The sorted order is what lets insertion and lookup use binary search.
 */
#include "playback/checkpoints.h"

#include <algorithm>
#include <utility>

namespace korvus::playback {

namespace {

bool before(const Checkpoint& checkpoint, uint64_t position) {
  return checkpoint.position < position;
}

// Calls take(position, count, done) for the stretch of `count` ring
// positions from `from` on, in at most two pieces at the ring's end; done
// counts the positions before the piece.
template <typename Take>
bool for_ring_stretch(const StreamState& stream, Position from, uint32_t count, Take take) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = std::min(count - done, stream.ring_end - from);
    if (!take(from, piece, done)) return false;
    done += piece;
    from = stream.ring_start;
  }
  return true;
}

// The positions that reads have written: the last min(bytes_read, size) of
// them before write_pos.
uint32_t written_bytes(const StreamState& stream) {
  return std::min(stream.bytes_read, stream.ring_end - stream.ring_start);
}

Position ring_back(const StreamState& stream, Position from, uint32_t count) {
  const uint32_t size = stream.ring_end - stream.ring_start;
  // Adding size first keeps the unsigned difference from wrapping below zero, for a count up to
  // size: in a ring from 100 to 108, 5 back from 102 is (2 + 8 - 5) % 8 = 5, so 105.
  return stream.ring_start + (from - stream.ring_start + size - count) % size;
}

}  // namespace

std::vector<uint8_t> unwritten_ring_bytes(const StreamState& stream) {
  const uint32_t count = stream.ring_end - stream.ring_start - written_bytes(stream);
  std::vector<uint8_t> bytes(count);
  for_ring_stretch(stream, stream.write_pos, count,
                   [&](Position at, uint32_t piece, uint32_t done) {
                     std::copy_n(stream.buffer + at, piece, bytes.begin() + done);
                     return true;
                   });
  return bytes;
}

bool put_back_ring(const Checkpoint& checkpoint, const pc::HostFiles& files) {
  const StreamState& stream = checkpoint.stream;
  const uint32_t written = written_bytes(stream);
  // With file_read_to at 20 and a full ring of 8, the ring holds file bytes 12 to 19, so reading
  // starts at 12.
  const int64_t first = checkpoint.file_read_to - int64_t{written};
  if (first < 0) return false;
  const bool read_again =
      for_ring_stretch(stream, ring_back(stream, stream.write_pos, written), written,
                       [&](Position at, uint32_t piece, uint32_t done) {
                         // A short read counts as a failure too. Part of the ring may be
                         // overwritten by then, so its content can't be relied on after false.
                         return files.read_at(stream.file_handle, first + done, stream.buffer + at,
                                              piece) == int64_t{piece};
                       });
  if (!read_again) return false;
  const auto& unwritten = checkpoint.unwritten;
  return for_ring_stretch(stream, stream.write_pos, uint32_t(unwritten.size()),
                          [&](Position at, uint32_t piece, uint32_t done) {
                            std::copy_n(unwritten.begin() + done, piece, stream.buffer + at);
                            return true;
                          });
}

void Checkpoints::keep(Checkpoint checkpoint) {
  const uint64_t position = checkpoint.position;
  const uint64_t cell = position / interval_;
  // Moved on before the duplicate check, so that due() turns false even when the copy is dropped.
  next_ = following(position);
  // A stretch played again after a seek back has its copy already.
  const auto at = std::lower_bound(kept_.begin(), kept_.end(), cell * interval_, before);
  // With an interval of 100, position 250 searches from 200; a copy at 230 shares cell 2, so it
  // stays and the new one is dropped.
  if (at != kept_.end() && at->position / interval_ == cell) return;
  kept_.insert(at, std::move(checkpoint));
  if (kept_.size() <= MAX_CHECKPOINTS) return;
  // The first copy of every doubled interval stays.
  interval_ *= 2;
  std::vector<Checkpoint> thinned;
  thinned.reserve(MAX_CHECKPOINTS);
  for (Checkpoint& kept : kept_) {
    if (thinned.empty() || thinned.back().position / interval_ != kept.position / interval_) {
      thinned.push_back(std::move(kept));
    }
  }
  kept_ = std::move(thinned);
  // The doubled interval moves the next point: after position 12800, 12900 becomes 13000.
  next_ = following(position);
}

const Checkpoint* Checkpoints::at_or_before(uint64_t sample) const {
  const auto after = std::upper_bound(
      kept_.begin(), kept_.end(), sample,
      [](uint64_t value, const Checkpoint& kept) { return value < kept.position; });
  // The pointer goes into kept_, so a later keep() may invalidate it.
  return after == kept_.begin() ? nullptr : &*std::prev(after);
}

}  // namespace korvus::playback
