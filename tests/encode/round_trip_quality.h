// How close a round trip comes to its source: the played sound aligned to
// the source (to a fraction of a sample), matched in gain, and compared.
#pragma once

#include <span>
#include <vector>

namespace korvus::testing {

struct Quality {
  double snr_db = 0;
  double weighted_snr_db = 0;  // with both the sound and the error A-weighted
  double segmental_snr_db = 0;
  double delay_samples = 0;  // how late the played sound is
};

// Compares played with source, both at one rate: finds the delay by cross
// correlation, refined to a fraction of a sample, then the least-squares
// gain. The weighted SNR compares the A-weighted (IEC 61672) sound with the
// A-weighted error, at rate_hz. The segmental SNR is the mean over 20 ms frames (frame_samples) of
// each frame's SNR held to -10..35 dB, leaving out frames where the source
// is more than 50 dB below its loudest frame.
Quality round_trip_quality(std::span<const float> source, std::span<const float> played,
                           size_t frame_samples, double rate_hz);

}  // namespace korvus::testing
