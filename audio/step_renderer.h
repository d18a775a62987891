// One device's piecewise-constant level as band-limited samples. Every
// change adds its size times the kernel's band-limited step at its exact
// time: the tabulated step on the samples of its window, and past the
// window a plain integer step of the level, so rounding never accumulates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "audio/sample_clock.h"
#include "audio/step_kernel.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::audio {

// Storage on cache-line boundaries, so that the vector accesses of a window
// never straddle two lines more than they must.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t ALIGNMENT{64};

  CacheLineAllocator() = default;
  template <typename U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), ALIGNMENT));
  }
  void deallocate(T* pointer, size_t) { ::operator delete(pointer, ALIGNMENT); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

class StepRenderer {
 public:
  // scale is the output per unit of level. The kernel must outlive the
  // renderer; its rate is the output rate.
  StepRenderer(const StepKernel& kernel, int initial_level, float scale);

  // The level changes as listed. Times must not decrease, and a change should
  // come while its step can still reach the samples not yet rendered (at or
  // after sample first_reach(rendered())). A later one still moves the level
  // of every sample after rendered(); only the part of its step on samples
  // already rendered is lost.
  void change(std::span<const timeline::LevelChange> changes);
  void change(timeline::VirtualTime time, uint8_t level) {
    const timeline::LevelChange single{time, level};
    change(std::span<const timeline::LevelChange>(&single, 1));
  }

  // Adds the next out.size() samples to out, or writes them over it.
  enum class Mix : uint8_t { add, replace };
  void mix_into(std::span<float> out, Mix mix = Mix::add);

  // The first sample that a change at or after `sample` may touch: its
  // window starts lookback samples before, aligned down to a vector.
  // Everything before it is final.
  static uint64_t first_reach(const StepKernel& kernel, uint64_t sample);

  uint64_t rendered() const { return next_sample_; }
  int level() const { return level_; }

  // What the renderer holds between two calls, for a run's checkpoint;
  // restore() puts it back in this renderer, whose kernel it was taken with.
  struct State;
  State state() const;
  void restore(const State& state);

 private:
  // Makes the samples before `end` addressable in the buffers.
  void reserve_until(uint64_t end);
  // One change the fast loop left: one that falls in part on rendered
  // samples, or that needs the buffers to grow.
  void add_one(const timeline::LevelChange& change);

  const StepKernel& kernel_;
  SampleClock clock_;
  float scale_ = 0.0f;
  uint32_t lookback_ = 0;
  uint32_t window_ = 0;         // samples from an aligned start to the window's end
  int level_ = 0;               // after the last change
  int32_t rendered_level_ = 0;  // the plain level of sample next_sample_ - 1
  uint64_t next_sample_ = 0;
  // No change reaches samples from here on: they are the plain level.
  uint64_t touched_end_ = 0;
  // Sample origin_ + i is at index i of both buffers; origin_ is a multiple
  // of the vector width. Both hold zeros but from next_sample_ to
  // touched_end_: mix_into clears what it renders.
  uint64_t origin_ = 0;
  uint64_t buffer_end_ = 0;  // origin_ + the buffers' size
  std::vector<float, CacheLineAllocator<float>> residual_;
  std::vector<int32_t> level_steps_;
};

struct StepRenderer::State {
  SampleClock clock;
  int level = 0;
  int32_t rendered_level = 0;
  uint64_t next_sample = 0;
  uint64_t touched_end = 0;
  uint64_t origin = 0;
  uint64_t buffer_end = 0;
  // The buffers from next_sample on, as far as a change has touched them:
  // the rest of them holds zeros.
  std::vector<float> residual;
  std::vector<int32_t> level_steps;
};

}  // namespace korvus::audio
