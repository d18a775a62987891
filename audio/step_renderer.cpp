#include "audio/step_renderer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

namespace korvus::audio {

namespace {

// The fraction's top bits pick the table row, the next ones blend it with
// the row after.
constexpr uint32_t FRACTION_BITS = 32;
constexpr uint32_t WEIGHT_BITS = FRACTION_BITS - KERNEL_PHASE_BITS;
constexpr uint32_t WEIGHT_MASK = (uint32_t{1} << WEIGHT_BITS) - 1;
// The weight's top bits become the mantissa of a float in [1, 2), which
// spares an integer-to-float conversion and its false dependency.
constexpr uint32_t MANTISSA_BITS = 23;
constexpr uint32_t FLOAT_ONE_BITS = 0x3F800000;
static_assert(WEIGHT_BITS >= MANTISSA_BITS);
// Windows start on multiples of one vector, so that the steps of successive
// changes add into the same vectors; the rows' padding covers the shift.
constexpr uint32_t LANES = KERNEL_ROW_PADDING;
constexpr int64_t LANE_MASK = LANES - 1;
// The smallest buffer worth keeping; it grows as deliveries demand.
constexpr size_t MIN_BUFFER_SAMPLES = 4096;

typedef float Lanes __attribute__((vector_size(LANES * sizeof(float))));
#if defined(__clang__)
// clang keeps a vector's own alignment on a typedef that lowers it, and
// would load these unaligned vectors with aligned moves: copies instead.
// Vectors pass by value between these file-local functions, all inlined,
// so the ABI that -Wpsabi warns of never applies.
#pragma clang diagnostic ignored "-Wpsabi"
struct LanesAt {
  float* at;
  operator Lanes() const {
    Lanes value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  LanesAt& operator=(Lanes value) {
    std::memcpy(at, &value, sizeof value);
    return *this;
  }
  LanesAt& operator+=(Lanes value) { return *this = Lanes(*this) + value; }
};
Lanes lanes(const float* at) { return LanesAt{const_cast<float*>(at)}; }
LanesAt lanes(float* at) { return {at}; }
#else
typedef float LanesInMemory
    __attribute__((vector_size(LANES * sizeof(float)), aligned(4), may_alias));

// A vector's worth of floats in a buffer or the table, as one value.
const LanesInMemory& lanes(const float* at) { return *reinterpret_cast<const LanesInMemory*>(at); }
LanesInMemory& lanes(float* at) { return *reinterpret_cast<LanesInMemory*>(at); }
#endif

// What the fast loop needs of a renderer, taken in and given back.
struct Loop {
  SampleClock* clock = nullptr;
  const StepKernel* kernel = nullptr;
  float scale = 0.0f;
  int64_t lookback = 0;
  float* residual = nullptr;
  int32_t* level_steps = nullptr;
  uint64_t origin = 0;
  uint64_t buffer_end = 0;
  uint64_t next_sample = 0;
  int level = 0;
  uint64_t touched_end = 0;
};

// The two rows around a change's phase, shifted to its aligned window, and
// their weights: size * (1 - w) and size * w.
struct Blend {
  const float* row0 = nullptr;
  const float* row1 = nullptr;
  float weight0 = 0.0f;
  float weight1 = 0.0f;
};

// The float whose bits these are.
float float_from_bits(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// table is the kernel's first row, stride the distance between rows.
Blend blend_for(const float* table, uint32_t stride, int64_t start, uint32_t fraction, float size) {
  const uint32_t mantissa = (fraction & WEIGHT_MASK) >> (WEIGHT_BITS - MANTISSA_BITS);
  const float weight1 = size * (float_from_bits(FLOAT_ONE_BITS | mantissa) - 1.0f);
  const float* row0 = table + size_t{fraction >> WEIGHT_BITS} * stride - (start & LANE_MASK);
  return {row0, row0 + stride, size - weight1, weight1};
}

// One change as the fast loop sees it, its window counted as an index into
// the buffers.
struct Edge {
  int delta = 0;
  uint32_t fraction = 0;  // its phase past its sample
  int64_t start = 0;      // of its window, lookback samples before its sample
  int64_t window = 0;     // the start rounded down to a vector
};

// Adds the steps of the changes from the front of the list, until one would
// fall on rendered samples or past the buffers; returns how many it took.
// A window of VECTORS vectors stays in registers while the changes that
// share its aligned start add to it. The kernel's geometry follows from
// VECTORS (taps = (VECTORS - 1) * LANES), so that its stride and lookback
// are constants, and windows are counted as indices into the buffers: the
// fewer values the loop keeps, the fewer it spills. Products and sums are
// not fused, so every build gives the same bits. Always inlined, so that
// each instruction-set variant of add_fast gets its own copy.
template <uint32_t VECTORS>
[[gnu::always_inline]] inline size_t add_in_registers(Loop& loop,
                                                      const timeline::LevelChange* changes,
                                                      size_t count) {
  constexpr int64_t WIDTH = int64_t{VECTORS} * LANES;
  constexpr uint32_t TAPS = (VECTORS - 1) * LANES;
  constexpr uint32_t STRIDE = TAPS + 2 * KERNEL_ROW_PADDING;
  constexpr int64_t LOOKBACK = TAPS / 2 - 1;
  assert(loop.kernel->row_stride() == STRIDE && loop.lookback == LOOKBACK);
  // Open windows: from the first sample not rendered to the last whose
  // level step still lies within the buffers.
  const int64_t origin = int64_t(loop.origin);
  const int64_t first_open = int64_t(loop.next_sample) - origin;
  const int64_t last_open = int64_t(loop.buffer_end) - origin - WIDTH - 1;
  if (last_open < first_open) return 0;
  const uint64_t open_span = uint64_t(last_open - first_open);
  // Copies in locals, which stay in registers: stores through the buffers
  // cannot touch them. The clock's mapping as plain values too, renewed
  // when a change falls outside its span, with what turns the quotient it
  // gives into the index of a window's start.
  SampleClock& clock = *loop.clock;
  SampleClock::Narrow map = clock.narrow_around(changes[0].time);
  const int64_t start_offset = LOOKBACK + origin;
  int64_t start_bias = int64_t(map.base_sample) - start_offset;
  const float* const table = loop.kernel->row(0);
  float* const residual = loop.residual;
  int32_t* const level_steps = loop.level_steps;
  const float scale = loop.scale;
  int level = loop.level;
  int64_t touched_end = int64_t(loop.touched_end) - origin;
  const timeline::LevelChange* change = changes;
  const timeline::LevelChange* const end = changes + count;
  Edge edge;
  // Finds the next change that moves the level and places it; false at the
  // end of the list or at a change that the loop cannot take.
  const auto next = [&]() {
    for (; change != end; ++change) {
      edge.delta = int{change->level} - level;
      if (edge.delta == 0) continue;
      const timeline::VirtualTime time = change->time;
      if (!map.covers(time)) [[unlikely]] {
        map = clock.narrow_around(time);
        start_bias = int64_t(map.base_sample) - start_offset;
      }
      const SampleClock::Offset offset = map.offset_of(time);
      edge.fraction = offset.fraction;
      edge.start = int64_t(offset.samples) + start_bias;
      edge.window = edge.start & ~LANE_MASK;
      return uint64_t(edge.window - first_open) <= open_span;
    }
    return false;
  };
  bool more = next();
  while (more) {
    int64_t window = edge.window;
    float* out = residual + window;
    Lanes sums[VECTORS];
    for (uint32_t v = 0; v < VECTORS; ++v) sums[v] = lanes(out + v * LANES);
    for (;;) {
      int window_delta = 0;
      do {
        level += edge.delta;
        window_delta += edge.delta;
        const Blend blend =
            blend_for(table, STRIDE, edge.start, edge.fraction, float(edge.delta) * scale);
        for (uint32_t v = 0; v < VECTORS; ++v) {
          sums[v] += blend.weight0 * lanes(blend.row0 + v * LANES) +
                     blend.weight1 * lanes(blend.row1 + v * LANES);
        }
        ++change;
        more = next();
      } while (more && edge.window == window);
      level_steps[window + WIDTH] += window_delta;
      touched_end = std::max(touched_end, window + WIDTH + 1);
      if (!more || edge.window != window + LANES) break;
      // The next window starts one vector on, as it mostly does: the first
      // vector is done for now, the others move down, and one more comes in.
      lanes(out) = sums[0];
      for (uint32_t v = 0; v + 1 < VECTORS; ++v) sums[v] = sums[v + 1];
      window += LANES;
      out += LANES;
      sums[VECTORS - 1] = lanes(out + (VECTORS - 1) * LANES);
    }
    for (uint32_t v = 0; v < VECTORS; ++v) lanes(out + v * LANES) = sums[v];
  }
  loop.level = level;
  loop.touched_end = uint64_t(touched_end + origin);
  return size_t(change - changes);
}

// The same for windows of any width (the high rates), added in place
// vector by vector, which gives the same bits as the registers would.
[[gnu::always_inline]] inline size_t add_in_place(Loop& loop, const timeline::LevelChange* changes,
                                                  size_t count, uint32_t vectors) {
  const int64_t width = int64_t(vectors) * LANES;
  SampleClock clock = *loop.clock;
  const float* const table = loop.kernel->row(0);
  const uint32_t stride = loop.kernel->row_stride();
  const int64_t first_open = int64_t(loop.next_sample);
  const int64_t last_open = int64_t(loop.buffer_end) - width - 1;
  int level = loop.level;
  size_t taken = 0;
  for (; taken < count; ++taken) {
    const int delta = int{changes[taken].level} - level;
    if (delta == 0) continue;
    const SamplePoint point = clock.locate(changes[taken].time);
    const int64_t start = int64_t(point.sample) - loop.lookback;
    const int64_t window = start & ~LANE_MASK;
    if (window < first_open || window > last_open) break;
    level += delta;
    loop.level_steps[uint64_t(window + width) - loop.origin] += delta;
    const Blend blend = blend_for(table, stride, start, point.fraction, float(delta) * loop.scale);
    float* const out = loop.residual + (uint64_t(window) - loop.origin);
    for (uint32_t v = 0; v < vectors; ++v) {
      lanes(out + v * LANES) += blend.weight0 * lanes(blend.row0 + v * LANES) +
                                blend.weight1 * lanes(blend.row1 + v * LANES);
    }
    loop.touched_end = std::max(loop.touched_end, uint64_t(window + width + 1));
  }
  loop.level = level;
  *loop.clock = clock;
  return taken;
}

// Built for the widest vectors the processor has. The common windows are
// summed in registers; wider ones (high rates) in place, vector by vector,
// which gives the same bits as the registers would.
// clang 14 (the fuzz build) cannot call a clone defined in another file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
size_t
add_fast(Loop& loop, const timeline::LevelChange* changes, size_t count, uint32_t window) {
  if (count == 0) return 0;
  // The registers' loops take the common rates' clock mapping.
  if (!loop.clock->narrow()) return add_in_place(loop, changes, count, window / LANES);
  switch (window / LANES) {
    case 5:  // 32 taps: 48 kHz
      return add_in_registers<5>(loop, changes, count);
    case 6:  // 40 taps: 44.1 kHz and below
      return add_in_registers<6>(loop, changes, count);
    default:
      return add_in_place(loop, changes, count, window / LANES);
  }
}

}  // namespace

StepRenderer::StepRenderer(const StepKernel& kernel, int initial_level, float scale)
    : kernel_(kernel),
      clock_(kernel.rate_hz()),
      scale_(scale),
      lookback_(kernel.lookback()),
      window_(kernel.taps() + LANES),
      level_(initial_level),
      rendered_level_(initial_level) {}

uint64_t StepRenderer::first_reach(const StepKernel& kernel, uint64_t sample) {
  const uint64_t start = sample > kernel.lookback() ? sample - kernel.lookback() : 0;
  return start & ~uint64_t(LANE_MASK);
}

void StepRenderer::change(std::span<const timeline::LevelChange> changes) {
  while (!changes.empty()) {
    Loop loop{&clock_,          &kernel_,
              scale_,           int64_t(lookback_),
              residual_.data(), level_steps_.data(),
              origin_,          buffer_end_,
              next_sample_,     level_,
              touched_end_};
    const size_t taken = add_fast(loop, changes.data(), changes.size(), window_);
    level_ = loop.level;
    touched_end_ = loop.touched_end;
    changes = changes.subspan(taken);
    if (changes.empty()) break;
    add_one(changes.front());
    changes = changes.subspan(1);
  }
}

void StepRenderer::add_one(const timeline::LevelChange& change) {
  const int delta = int{change.level} - level_;
  if (delta == 0) return;
  level_ = change.level;
  const SamplePoint point = clock_.locate(change.time);
  const int64_t start = int64_t(point.sample) - int64_t(lookback_);
  const int64_t aligned = start & ~LANE_MASK;
  const uint64_t window_end = uint64_t(std::max<int64_t>(0, aligned + window_));
  // The level takes the step where the window ends; a window wholly on
  // rendered samples is lost but for that, and so is the rendered part of
  // any other.
  if (window_end <= next_sample_) {
    rendered_level_ += delta;
    return;
  }
  reserve_until(window_end + 1);
  level_steps_[window_end - origin_] += delta;
  touched_end_ = std::max(touched_end_, window_end + 1);
  const Blend blend =
      blend_for(kernel_.row(0), kernel_.row_stride(), start, point.fraction, float(delta) * scale_);
  for (uint64_t sample = std::max<int64_t>(aligned, int64_t(next_sample_)); sample < window_end;
       ++sample) {
    const size_t k = size_t(int64_t(sample) - aligned);
    residual_[sample - origin_] += blend.weight0 * blend.row0[k] + blend.weight1 * blend.row1[k];
  }
}

namespace {

typedef int32_t IntLanes __attribute__((vector_size(LANES * sizeof(int32_t))));

// Adds level * scale + residual to out (or, replacing, writes it there),
// sample by sample, the level moving by steps, and clears the residual and steps it has read, so
// that the buffers need no clearing when they are compacted; returns the last level. Eight samples
// at a time, with the level steps summed as a prefix sum in three shifted additions. Each sample
// gets the same operations in the same order as one at a time would give it.
// clang 14 (the fuzz build) cannot call a clone defined in another file.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
int32_t
add_levels(float* out, float* residual, int32_t* steps, size_t count, int32_t level, float scale,
           bool replace) {
  const IntLanes none{};
  size_t i = 0;
  for (; i + LANES <= count; i += LANES) {
    IntLanes sums;
    __builtin_memcpy(&sums, steps + i, sizeof sums);
    sums += __builtin_shufflevector(sums, none, 8, 0, 1, 2, 3, 4, 5, 6);
    sums += __builtin_shufflevector(sums, none, 8, 9, 0, 1, 2, 3, 4, 5);
    sums += __builtin_shufflevector(sums, none, 8, 9, 10, 11, 0, 1, 2, 3);
    // The running level as a scalar, so that one block waits on the last
    // only for an integer sum.
    const int32_t total = sums[LANES - 1];
    sums += level;
    level += total;
    const Lanes levels = __builtin_convertvector(sums, Lanes);
    const Lanes values = levels * scale + lanes(residual + i);
    lanes(out + i) = replace ? values : lanes(out + i) + values;
    lanes(residual + i) = Lanes{};
    __builtin_memcpy(steps + i, &none, sizeof none);
  }
  for (; i < count; ++i) {
    level += steps[i];
    const float value = float(level) * scale + residual[i];
    out[i] = replace ? value : out[i] + value;
    residual[i] = 0.0f;
    steps[i] = 0;
  }
  return level;
}

}  // namespace

void StepRenderer::mix_into(std::span<float> out, Mix mix) {
  const bool replace = mix == Mix::replace;
  const size_t count = out.size();
  const size_t active = touched_end_ > next_sample_
                            ? size_t(std::min<uint64_t>(count, touched_end_ - next_sample_))
                            : 0;
  int32_t level = rendered_level_;
  if (active > 0) {
    level =
        add_levels(out.data(), residual_.data() + (next_sample_ - origin_),
                   level_steps_.data() + (next_sample_ - origin_), active, level, scale_, replace);
  }
  // Past every change's reach the output is the plain level.
  const float steady = float(level) * scale_;
  if (replace) {
    std::fill(out.begin() + ptrdiff_t(active), out.end(), steady);
  } else if (steady != 0.0f) {
    for (size_t i = active; i < count; ++i) out[i] += steady;
  }
  rendered_level_ = level;
  next_sample_ += count;
}

StepRenderer::State StepRenderer::state() const {
  State state{.clock = clock_,
              .level = level_,
              .rendered_level = rendered_level_,
              .next_sample = next_sample_,
              .touched_end = touched_end_,
              .origin = origin_,
              .buffer_end = buffer_end_,
              .residual = {},
              .level_steps = {}};
  const uint64_t live_end = std::min(touched_end_, buffer_end_);
  if (live_end > next_sample_) {
    const auto from = ptrdiff_t(next_sample_ - origin_);
    const auto to = ptrdiff_t(live_end - origin_);
    state.residual.assign(residual_.begin() + from, residual_.begin() + to);
    state.level_steps.assign(level_steps_.begin() + from, level_steps_.begin() + to);
  }
  return state;
}

void StepRenderer::restore(const State& state) {
  clock_ = state.clock;
  level_ = state.level;
  rendered_level_ = state.rendered_level;
  next_sample_ = state.next_sample;
  touched_end_ = state.touched_end;
  origin_ = state.origin;
  buffer_end_ = state.buffer_end;
  const auto size = size_t(buffer_end_ - origin_);
  residual_.assign(size, 0.0f);
  level_steps_.assign(size, 0);
  if (state.residual.empty()) return;
  const auto from = ptrdiff_t(next_sample_ - origin_);
  std::copy(state.residual.begin(), state.residual.end(), residual_.begin() + from);
  std::copy(state.level_steps.begin(), state.level_steps.end(), level_steps_.begin() + from);
}

void StepRenderer::reserve_until(uint64_t end) {
  if (end <= buffer_end_) return;
  // Compact: move what is still to come to the front. Only the samples from
  // next_sample_ to touched_end_ hold anything; mix_into clears what it
  // renders, and no change reaches further.
  const uint64_t new_origin = next_sample_ - next_sample_ % LANES;
  const uint64_t live_end = std::min(touched_end_, buffer_end_);
  const size_t live = live_end > new_origin ? size_t(live_end - new_origin) : 0;
  const size_t spent = size_t(new_origin - origin_);
  if (live > 0 && spent > 0) {
    const auto move_down = [&](auto& buffer) {
      using Value = typename std::remove_reference_t<decltype(buffer)>::value_type;
      std::copy_n(buffer.begin() + ptrdiff_t(spent), live, buffer.begin());
      // What the copy left behind, past where it now lies.
      std::fill(buffer.begin() + ptrdiff_t(std::max(live, spent)),
                buffer.begin() + ptrdiff_t(spent + live), Value{});
    };
    move_down(residual_);
    move_down(level_steps_);
  }
  origin_ = new_origin;
  const size_t size = residual_.size();
  const size_t needed = size_t(end - origin_);
  if (needed > size / 2) {
    const size_t new_size = std::max({MIN_BUFFER_SAMPLES, 2 * needed, size});
    residual_.resize(new_size, 0.0f);
    level_steps_.resize(new_size, 0);
  }
  buffer_end_ = origin_ + residual_.size();
}

}  // namespace korvus::audio
