// Virtual time to output samples by exact integer arithmetic: sample n lies
// at n * UNITS_PER_SECOND / rate, and a time between two samples keeps its
// phase to 1/2^32 of a sample.
#pragma once

#include <cstdint>

#include "timeline/virtual_time.h"

namespace korvus::audio {

struct SamplePoint {
  uint64_t sample = 0;    // the last sample at or before the time
  uint32_t fraction = 0;  // how far past it, in 1/2^32 sample
};

// A small value: a hot loop may work on a copy and put it back.
class SampleClock {
  __extension__ typedef unsigned __int128 Uint128;

 public:
  explicit SampleClock(uint32_t rate_hz);

  // A point counted from another: whole samples and the phase past them.
  struct Offset {
    uint64_t samples = 0;
    uint32_t fraction = 0;
  };

  uint32_t rate_hz() const { return rate_hz_; }
  // The mapping for the common rates (frame_samples * frame_units < 2^32)
  // as plain values, which a hot loop can keep in registers; exact for times
  // from base_units up to span_units later.
  struct Narrow {
    timeline::VirtualTime base_units = 0;
    uint64_t base_sample = 0;
    uint64_t frame_samples = 0;
    uint64_t divider = 0;  // ceil(2^64 / frame_units)
    uint64_t span_units = 0;

    // A time before the base wraps to a large difference.
    bool covers(timeline::VirtualTime time) const { return time - base_units < span_units; }
    SamplePoint locate(timeline::VirtualTime time) const {
      const Offset offset = offset_of(time);
      return {base_sample + offset.samples, offset.fraction};
    }
    // Where a covered time falls, counted from base_sample.
    Offset offset_of(timeline::VirtualTime time) const {
      // (time - base) * frame_samples < 2^32: one product by the divider
      // holds the exact quotient in its high half and, in its low half, the
      // fraction over by less than 2^-32; one less puts it at or below the
      // exact one.
      const uint64_t scaled = (time - base_units) * frame_samples;
      // The low half apart: as one 128-bit value, the product goes through
      // the stack.
      const uint64_t high = uint64_t(Uint128{scaled} * divider >> 64);
      const uint32_t fraction = uint32_t((scaled * divider) >> 32);
      return {high, fraction - uint32_t{fraction != 0}};
    }
  };

  // Whether this rate has the narrow mapping.
  bool narrow() const { return narrow_; }
  // The narrow mapping, its base moved to cover `time` when it does not.
  Narrow narrow_around(timeline::VirtualTime time) {
    if (time - base_units_ >= rebase_units_) rebase(time);
    return {base_units_, base_sample_, frame_samples_, divider_, rebase_units_};
  }

  // Where a time falls. Cheapest when times rarely go back between calls;
  // any order gives the same answers.
  SamplePoint locate(timeline::VirtualTime time) {
    if (narrow_) return narrow_around(time).locate(time);
    if (time < base_units_ || time - base_units_ >= rebase_units_) rebase(time);
    const uint64_t scaled = (time - base_units_) * frame_samples_;
    // The quotient by multiplication is at most one short.
    uint64_t quotient = uint64_t(Uint128{scaled} * reciprocal_ >> 64);
    uint64_t remainder = scaled - quotient * frame_units_;
    if (remainder >= frame_units_) {
      ++quotient;
      remainder -= frame_units_;
    }
    // remainder / frame_units_ as a 32-bit fraction; remainder < frame_units_,
    // so the product fits and the rounding error is below 2^-32 sample.
    const uint32_t fraction = uint32_t((remainder * reciprocal_) >> 32);
    return {base_sample_ + quotient, fraction};
  }
  // The last sample at or before the time.
  uint64_t sample_at(timeline::VirtualTime time) const;
  // The samples that lie before the time: those at n * UNITS_PER_SECOND /
  // rate < time.
  uint64_t samples_before(timeline::VirtualTime time) const;

 private:
  // Times further than this past the base move it: keeps (time - base) *
  // frame_samples below 2^64 for any rate up to 2^23 Hz.
  static constexpr uint64_t REBASE_UNITS = uint64_t{1} << 40;

  void rebase(timeline::VirtualTime time) {
    const uint64_t frames = time / frame_units_;
    base_units_ = frames * frame_units_;
    base_sample_ = frames * frame_samples_;
  }

  uint32_t rate_hz_ = 0;
  // rate / UNITS_PER_SECOND in lowest terms: `frame_units` of time hold
  // exactly `frame_samples` samples.
  uint64_t frame_samples_ = 0;
  uint64_t frame_units_ = 0;
  // floor(2^64 / frame_units_), for division by multiplication.
  uint64_t reciprocal_ = 0;
  // The common rates: frame_samples_ * frame_units_ < 2^32, so that a base
  // moved every rebase_units_ keeps (time - base) * frame_samples_ below
  // 2^32, where one product by divider_ = ceil(2^64 / frame_units_) divides
  // exactly.
  bool narrow_ = false;
  uint64_t divider_ = 0;
  uint64_t rebase_units_ = REBASE_UNITS;
  // A whole number of frames from the start, at or before recent times, so
  // that the products below stay within 64 bits.
  timeline::VirtualTime base_units_ = 0;
  uint64_t base_sample_ = 0;
};

}  // namespace korvus::audio
