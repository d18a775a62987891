#include "audio/sample_clock.h"

#include <numeric>

namespace korvus::audio {

namespace {

__extension__ typedef unsigned __int128 Uint128;

}  // namespace

SampleClock::SampleClock(uint32_t rate_hz) : rate_hz_(rate_hz) {
  const uint64_t common = std::gcd(uint64_t{rate_hz}, timeline::UNITS_PER_SECOND);
  frame_samples_ = rate_hz / common;
  frame_units_ = timeline::UNITS_PER_SECOND / common;
  reciprocal_ = uint64_t((Uint128{1} << 64) / frame_units_);
  constexpr uint64_t NARROW_LIMIT = uint64_t{1} << 32;
  narrow_ = frame_samples_ * frame_units_ < NARROW_LIMIT;
  if (narrow_) {
    divider_ = (~uint64_t{0}) / frame_units_ + 1;
    // The most that (time - base) * frame_samples_ < 2^32 allows; at least
    // one frame, so a moved base always lands in range.
    rebase_units_ = (NARROW_LIMIT - 1) / frame_samples_ + 1;
  }
}

uint64_t SampleClock::sample_at(timeline::VirtualTime time) const {
  return uint64_t(Uint128{time} * frame_samples_ / frame_units_);
}

uint64_t SampleClock::samples_before(timeline::VirtualTime time) const {
  const Uint128 scaled = Uint128{time} * frame_samples_;
  return uint64_t((scaled + frame_units_ - 1) / frame_units_);
}

}  // namespace korvus::audio
