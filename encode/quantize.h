// Choosing codes: the nearest level with error feedback for the fixed-level
// types, and a search over the delta decoder's states for the delta types.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvus::encode {

// Codes whose sound levels (code_levels[code]) follow target, one code per
// target sample, each the nearest level to the target less the filtered
// error of the codes before it, so that the quantisation noise moves from
// the low frequencies, where it is most audible, towards the top of the band.
std::vector<uint8_t> quantize_with_error_feedback(std::span<const float> target,
                                                  std::span<const double> code_levels);

// How the delta decoder plays: the sound level of every level it can hold,
// its ceiling, and how many times each code is applied (one output each).
struct DeltaDevice {
  std::vector<double> level_sound;  // indexed by level, 0 unused
  uint8_t peak_level = 31;
  unsigned applications_per_code = 1;
};

// Delta codes whose decoded output follows target (applications_per_code
// samples per code) with the least squared error, found by a Viterbi search
// over the decoder's levels, its clamps included, in windows of a few
// thousand codes that each look some way past their end.
std::vector<uint8_t> search_delta_codes(std::span<const float> target, const DeltaDevice& device,
                                        uint8_t start_level);

}  // namespace korvus::encode
