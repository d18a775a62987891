#include "encode/conditioning.h"

#include <soxr.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <stdexcept>

namespace korvus::encode {

namespace {

// Input samples per call of libsoxr: large enough that the calls cost
// nothing, small enough to stay in the cache. Small pieces also keep the
// library's own buffers small whatever the length: it does not check its
// allocations, and one the size of a whole signal would fail under a memory
// limit by a crash.
constexpr size_t CHUNK_SAMPLES = 8192;

// Room that libsoxr may take in one call, with a wide margin: under 0.5 MB
// to create a resampler, up to 3 MB in its first calls at the largest ratio.
constexpr size_t LIBSOXR_ROOM_BYTES = size_t{8} << 20;

[[noreturn]] void fail(soxr_error_t error) {
  throw std::runtime_error(std::string("resampling failed: ") + error);
}

bool memory_limited() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

// libsoxr does not check its allocations: under a memory limit one that
// fails is a crash inside it. So before each call the room it may take is
// mapped and given back, and without it the call is not made.
void ensure_room_for_libsoxr(bool limited) {
  if (!limited) return;
  void* const room = ::mmap(nullptr, LIBSOXR_ROOM_BYTES, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  ::munmap(room, LIBSOXR_ROOM_BYTES);
}

}  // namespace

std::vector<float> mix_to_mono(std::span<const float> interleaved, size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> mono(interleaved.size() / channels);
  const float share = 1.0f / static_cast<float>(channels);
  for (size_t frame = 0; frame < mono.size(); ++frame) {
    float sum = 0;
    for (size_t channel = 0; channel < channels; ++channel) {
      sum += interleaved[frame * channels + channel];
    }
    mono[frame] = sum * share;
  }
  return mono;
}

Resampler::Resampler(double input_rate_hz, double output_rate_hz)
    : ratio_(output_rate_hz / input_rate_hz), memory_limited_(memory_limited()) {
  // The buffers first: once libsoxr's object exists, nothing here throws.
  chunk_.reserve(CHUNK_SAMPLES);
  output_.resize(static_cast<size_t>(std::ceil(CHUNK_SAMPLES * ratio_)) + 64);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  ensure_room_for_libsoxr(memory_limited_);
  soxr_ = soxr_create(input_rate_hz, output_rate_hz, 1, &error, &io, &quality, &runtime);
  if (error != nullptr || soxr_ == nullptr) {
    if (soxr_ != nullptr) soxr_delete(soxr_);
    fail(error != nullptr ? error : "no memory");
  }
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::process(const float* input, size_t count, std::vector<float>& out) {
  // A null input ends the stream: libsoxr then gives out what it holds.
  for (;;) {
    size_t used = 0;
    size_t produced = 0;
    ensure_room_for_libsoxr(memory_limited_);
    const soxr_error_t error =
        soxr_process(soxr_, input, count, &used, output_.data(), output_.size(), &produced);
    if (error != nullptr) fail(error);
    out.insert(out.end(), output_.begin(), output_.begin() + static_cast<ptrdiff_t>(produced));
    if (input != nullptr) {
      input += used;
      count -= used;
      if (count == 0) return;
    } else if (produced == 0) {
      return;
    }
  }
}

void Resampler::push(std::span<const float> input, std::vector<float>& out) {
  while (!input.empty()) {
    const size_t taken = std::min(CHUNK_SAMPLES - chunk_.size(), input.size());
    chunk_.insert(chunk_.end(), input.begin(), input.begin() + static_cast<ptrdiff_t>(taken));
    input = input.subspan(taken);
    if (chunk_.size() == CHUNK_SAMPLES) {
      process(chunk_.data(), chunk_.size(), out);
      chunk_.clear();
    }
  }
}

void Resampler::finish(std::vector<float>& out) {
  if (!chunk_.empty()) process(chunk_.data(), chunk_.size(), out);
  chunk_.clear();
  process(nullptr, 0, out);
}

std::vector<float> resample(std::span<const float> signal, double input_rate_hz,
                            double output_rate_hz) {
  Resampler resampler(input_rate_hz, output_rate_hz);
  std::vector<float> output;
  output.reserve(
      static_cast<size_t>(std::ceil(double(signal.size()) * output_rate_hz / input_rate_hz)) + 1);
  resampler.push(signal, output);
  resampler.finish(output);
  return output;
}

double level_scale(const Level& level, float peak) {
  double scale = std::pow(10.0, level.gain_db / 20.0);
  if (level.normalize && peak > 0) scale /= peak;
  return scale;
}

float peak_of(std::span<const float> signal, float peak) {
  // Running peaks of every eighth sample, which the compiler keeps in a
  // vector register: the largest is the same in any order.
  constexpr size_t LANES = 8;
  std::array<float, LANES> peaks{};
  size_t n = 0;
  for (; n + LANES <= signal.size(); n += LANES) {
    for (size_t lane = 0; lane < LANES; ++lane) {
      peaks[lane] = std::max(peaks[lane], std::fabs(signal[n + lane]));
    }
  }
  for (; n < signal.size(); ++n) peak = std::max(peak, std::fabs(signal[n]));
  for (const float lane : peaks) peak = std::max(peak, lane);
  return peak;
}

double apply_level(std::vector<float>& signal, const Level& level) {
  const double scale = level_scale(level, level.normalize ? peak_of(signal) : 0.0f);
  for (float& sample : signal) sample = static_cast<float>(sample * scale);
  return scale;
}

}  // namespace korvus::encode
