// The band-limited step that every level change adds to the output: a
// Kaiser-windowed sinc low-pass, integrated, and tabulated at sub-sample
// phases so that an edge anywhere between two samples costs one row blend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvus::audio {

// Sub-sample phases of the table. Blending neighbouring rows linearly leaves
// an error of a few millionths of a step; fewer phases leave tones that
// reach -100 dBFS with some carriers.
inline constexpr uint32_t KERNEL_PHASE_BITS = 8;
inline constexpr uint32_t KERNEL_PHASES = 1u << KERNEL_PHASE_BITS;
// Every row has this many zeros before it and ones after it, so that a
// renderer can apply it at any alignment of its buffer by reading a shifted
// window.
inline constexpr uint32_t KERNEL_ROW_PADDING = 8;

struct KernelDesign {
  uint32_t taps = 0;       // output samples that one edge touches, a multiple of 8
  double cutoff_hz = 0.0;  // the low-pass's half-amplitude point
  double beta = 0.0;       // the Kaiser window's shape
};

// The low-pass for an output rate. Everything from rate - 20 kHz up is
// rejected by about 110 dB, so that nothing folds back into the audible band
// (a 44192 Hz speaker carrier lands at 92 Hz at 44.1 kHz), and the passband
// stays flat to 16.2 kHz. That takes 40 taps at 44.1 kHz (and below, which
// keep the same shares of the rate), 32 at 48 kHz, where the transition
// band is wider, and more at high rates, where it spans more samples.
KernelDesign design_kernel(uint32_t rate_hz);

class StepKernel {
 public:
  explicit StepKernel(uint32_t rate_hz);
  // The kernel for a rate, made the first time a process asks for it and
  // kept: a table is a millisecond's work, and a normalised run's first
  // pass and its output, or korvus-convert's renders, would each make it
  // again. Safe from any thread.
  static std::shared_ptr<const StepKernel> shared(uint32_t rate_hz);

  uint32_t rate_hz() const { return rate_hz_; }
  uint32_t taps() const { return taps_; }
  // Samples before the edge's own sample that its step reaches back to.
  uint32_t lookback() const { return taps_ / 2 - 1; }
  // Phase p in 0..KERNEL_PHASES: taps() values, the band-limited unit step at
  // n + p / KERNEL_PHASES on the samples n - lookback() onwards. Before that
  // window it is 0 and after it 1 (to far below float precision), and
  // KERNEL_ROW_PADDING zeros lie before it and as many ones after it.
  const float* row(uint32_t phase) const {
    return table_.data() + size_t{phase} * row_stride() + KERNEL_ROW_PADDING;
  }
  uint32_t row_stride() const { return taps_ + 2 * KERNEL_ROW_PADDING; }
  // The integral of the low-pass's absolute impulse response: the widest
  // swing that a signal confined to a unit range can reach after it.
  double swing_bound() const { return swing_bound_; }

 private:
  uint32_t rate_hz_ = 0;
  uint32_t taps_ = 0;
  double swing_bound_ = 0.0;
  std::vector<float> table_;
};

}  // namespace korvus::audio
