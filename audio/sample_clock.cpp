#include "audio/sample_clock.h"

#include <numeric>

namespace korvus::audio {

namespace {

__extension__ typedef unsigned __int128 Uint128;

}  // namespace

SampleClock::SampleClock(uint32_t rate_hz) : rate_hz_(rate_hz) {
  const uint64_t common = std::gcd(uint64_t{rate_hz}, pc::UNITS_PER_SECOND);
  frame_samples_ = rate_hz / common;
  frame_units_ = pc::UNITS_PER_SECOND / common;
  reciprocal_ = uint64_t((Uint128{1} << 64) / frame_units_);
}

uint64_t SampleClock::sample_at(pc::VirtualTime time) const {
  return uint64_t(Uint128{time} * frame_samples_ / frame_units_);
}

uint64_t SampleClock::samples_before(pc::VirtualTime time) const {
  const Uint128 scaled = Uint128{time} * frame_samples_;
  return uint64_t((scaled + frame_units_ - 1) / frame_units_);
}

}  // namespace korvus::audio
