// Virtual time to output samples by exact integer arithmetic: sample n lies
// at n * UNITS_PER_SECOND / rate, and a time between two samples keeps its
// phase to 1/2^32 of a sample.
#pragma once

#include <cstdint>

#include "pc/virtual_time.h"

namespace korvus::audio {

struct SamplePoint {
  uint64_t sample = 0;    // the last sample at or before the time
  uint32_t fraction = 0;  // how far past it, in 1/2^32 sample
};

// A small value: a hot loop may work on a copy and put it back.
class SampleClock {
 public:
  explicit SampleClock(uint32_t rate_hz);

  uint32_t rate_hz() const { return rate_hz_; }
  // Where a time falls. Cheapest when times rarely go back between calls;
  // any order gives the same answers.
  SamplePoint locate(pc::VirtualTime time) {
    if (time < base_units_ || time - base_units_ >= REBASE_UNITS) rebase(time);
    const uint64_t scaled = (time - base_units_) * frame_samples_;
    // The quotient by multiplication is at most one short.
    uint64_t quotient = multiply_high(scaled, reciprocal_);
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
  uint64_t sample_at(pc::VirtualTime time) const;
  // The samples that lie before the time: those at n * UNITS_PER_SECOND /
  // rate < time.
  uint64_t samples_before(pc::VirtualTime time) const;

 private:
  // Times further than this past the base move it: keeps (time - base) *
  // frame_samples below 2^64 for any rate up to 2^23 Hz.
  static constexpr uint64_t REBASE_UNITS = uint64_t{1} << 40;

  static uint64_t multiply_high(uint64_t a, uint64_t b) {
    __extension__ typedef unsigned __int128 Uint128;
    return uint64_t(Uint128{a} * b >> 64);
  }
  void rebase(pc::VirtualTime time) {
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
  // A whole number of frames from the start, at or before recent times, so
  // that the products below stay within 64 bits.
  pc::VirtualTime base_units_ = 0;
  uint64_t base_sample_ = 0;
};

}  // namespace korvus::audio
