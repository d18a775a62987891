#include "output/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvus::output {

namespace {

double decibels(double factor) {
  return factor > 0.0 ? 20.0 * std::log10(factor) : -std::numeric_limits<double>::infinity();
}

}  // namespace

struct LoudnessMeter::State {
  explicit State(uint32_t rate_hz)
      : meter(ebur128_init(1, rate_hz, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {}
  ~State() {
    if (meter != nullptr) ebur128_destroy(&meter);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ebur128_state* meter;
};

LoudnessMeter::LoudnessMeter(uint32_t rate_hz, std::optional<uint64_t> most_samples)
    : state_(std::make_unique<State>(rate_hz)), most_samples_(most_samples) {
  if (state_->meter == nullptr) error_ = "no memory to measure the loudness";
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::write(std::span<const int16_t> samples) {
  if (state_->meter == nullptr || full_) return false;
  if (most_samples_) {
    samples = samples.first(size_t(std::min<uint64_t>(samples.size(), *most_samples_ - samples_)));
  }
  if (!samples.empty() &&
      ebur128_add_frames_short(state_->meter, samples.data(), samples.size()) != EBUR128_SUCCESS) {
    error_ = "the loudness could not be measured";
    return false;
  }
  samples_ += samples.size();
  if (most_samples_ && samples_ >= *most_samples_) {
    full_ = true;
    error_ = "enough sound measured";
  }
  return true;
}

Loudness LoudnessMeter::loudness() const {
  Loudness result;
  result.samples = samples_;
  double integrated = -HUGE_VAL;
  double peak = 0.0;
  if (state_->meter != nullptr) {
    ebur128_loudness_global(state_->meter, &integrated);
    ebur128_true_peak(state_->meter, 0, &peak);
  }
  result.integrated_lufs =
      std::isfinite(integrated) ? integrated : -std::numeric_limits<double>::infinity();
  result.true_peak_dbtp = decibels(peak);
  return result;
}

}  // namespace korvus::output
