#include "output/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvus::output {

namespace {

double decibels(double factor) {
  return factor > 0.0 ? 20.0 * std::log10(factor) : -std::numeric_limits<double>::infinity();
}

// One libebur128 meter, freed with it.
class Ebur128 {
 public:
  Ebur128(uint32_t rate_hz, int mode) : state_(ebur128_init(1, rate_hz, mode)) {}
  ~Ebur128() {
    if (state_ != nullptr) ebur128_destroy(&state_);
  }
  Ebur128(Ebur128&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  Ebur128(const Ebur128&) = delete;
  Ebur128& operator=(const Ebur128&) = delete;
  Ebur128& operator=(Ebur128&&) = delete;

  ebur128_state* get() const { return state_; }
  bool add(std::span<const int16_t> samples) {
    return samples.empty() ||
           ebur128_add_frames_short(state_, samples.data(), samples.size()) == EBUR128_SUCCESS;
  }

 private:
  ebur128_state* state_;
};

}  // namespace

struct LoudnessMeter::State {
  explicit State(uint32_t rate_hz, int mode) : meter(rate_hz, mode) {}
  Ebur128 meter;
};

// The true peak, measured stretch by stretch on threads of its own. Each
// stretch is fed after the samples before it that the oversampling filter
// still remembers, in a call of its own whose peak is not counted, so that
// the filter's output over the stretch is the one a single pass makes.
class LoudnessMeter::PeakThreads {
 public:
  // Empty threads_ when a thread's meter could not be made.
  PeakThreads(uint32_t rate_hz, uint32_t threads) {
    for (uint32_t i = 0; i < threads; ++i) {
      Ebur128 meter(rate_hz, EBUR128_MODE_TRUE_PEAK);
      if (meter.get() == nullptr) return;
      meters_.push_back(std::move(meter));
    }
    for (Ebur128& meter : meters_) threads_.emplace_back([this, &meter] { work(meter); });
  }
  ~PeakThreads() { stop(); }
  PeakThreads(const PeakThreads&) = delete;
  PeakThreads& operator=(const PeakThreads&) = delete;

  bool running() const { return !threads_.empty(); }

  void add(std::span<const int16_t> samples) {
    while (!samples.empty()) {
      const size_t taken = std::min(samples.size(), STRETCH_SAMPLES - filling_.size());
      filling_.insert(filling_.end(), samples.begin(), samples.begin() + ptrdiff_t(taken));
      samples = samples.subspan(taken);
      if (filling_.size() == STRETCH_SAMPLES) hand_on();
    }
  }

  // The true peak of all that was added; false when a meter failed.
  bool finish(double& peak) {
    stop();
    peak = peak_;
    return !failed_;
  }

 private:
  // More than the oversampling filter remembers (49 taps) at any factor.
  static constexpr size_t REMEMBERED = 64;
  static constexpr size_t STRETCH_SAMPLES = 32768;

  struct Stretch {
    std::vector<int16_t> samples;
    size_t remembered = 0;  // the leading samples that only prime the filter
  };

  void hand_on() {
    if (filling_.empty()) return;
    Stretch stretch;
    stretch.remembered = remembered_.size();
    stretch.samples.reserve(remembered_.size() + filling_.size());
    stretch.samples.assign(remembered_.begin(), remembered_.end());
    stretch.samples.insert(stretch.samples.end(), filling_.begin(), filling_.end());
    const size_t kept = std::min(REMEMBERED, filling_.size());
    remembered_.assign(filling_.end() - ptrdiff_t(kept), filling_.end());
    filling_.clear();
    std::unique_lock lock(mutex_);
    // Two stretches a thread at most wait, which bounds the memory.
    room_.wait(lock, [this] { return waiting_.size() < 2 * threads_.size(); });
    waiting_.push_back(std::move(stretch));
    lock.unlock();
    ready_.notify_one();
  }

  // Hands on the last stretch and waits for the threads to end.
  void stop() {
    if (threads_.empty()) return;
    hand_on();
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void work(Ebur128& meter) {
    double highest = 0.0;
    bool failed = false;
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closed_ || !waiting_.empty(); });
      if (waiting_.empty()) break;
      const Stretch stretch = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      room_.notify_one();
      const std::span<const int16_t> samples(stretch.samples);
      double peak = 0.0;
      if (!meter.add(samples.first(stretch.remembered)) ||
          !meter.add(samples.subspan(stretch.remembered)) ||
          ebur128_prev_true_peak(meter.get(), 0, &peak) != EBUR128_SUCCESS) {
        failed = true;
      }
      highest = std::max(highest, peak);
    }
    const std::lock_guard lock(mutex_);
    peak_ = std::max(peak_, highest);
    failed_ = failed_ || failed;
  }

  std::vector<Ebur128> meters_;
  std::vector<std::thread> threads_;
  std::vector<int16_t> filling_;
  std::vector<int16_t> remembered_;  // the last samples handed on
  std::mutex mutex_;
  std::condition_variable ready_;  // a stretch waits, or no more come
  std::condition_variable room_;   // a stretch was taken
  std::deque<Stretch> waiting_;
  bool closed_ = false;
  double peak_ = 0.0;
  bool failed_ = false;
};

LoudnessMeter::LoudnessMeter(uint32_t rate_hz, std::optional<uint64_t> most_samples,
                             uint32_t peak_threads)
    : most_samples_(most_samples) {
  if (peak_threads > 0) {
    peak_threads_ = std::make_unique<PeakThreads>(rate_hz, peak_threads);
    if (!peak_threads_->running()) peak_threads_.reset();
  }
  state_ = std::make_unique<State>(
      rate_hz, peak_threads_ ? EBUR128_MODE_I : EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (state_->meter.get() == nullptr) error_ = "no memory to measure the loudness";
}

LoudnessMeter::~LoudnessMeter() = default;

bool LoudnessMeter::write(std::span<const int16_t> samples) {
  if (state_->meter.get() == nullptr || full_) return false;
  if (most_samples_) {
    samples = samples.first(size_t(std::min<uint64_t>(samples.size(), *most_samples_ - samples_)));
  }
  if (!state_->meter.add(samples)) {
    error_ = "the loudness could not be measured";
    return false;
  }
  if (peak_threads_) peak_threads_->add(samples);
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
  ebur128_state* const meter = state_->meter.get();
  if (meter != nullptr) {
    ebur128_loudness_global(meter, &integrated);
    if (!peak_threads_) ebur128_true_peak(meter, 0, &peak);
  }
  if (peak_threads_ && !peak_threads_->finish(peak)) {
    // A stretch went unmeasured: no peak that could be too low.
    peak = std::numeric_limits<double>::infinity();
  }
  result.integrated_lufs =
      std::isfinite(integrated) ? integrated : -std::numeric_limits<double>::infinity();
  result.true_peak_dbtp = decibels(peak);
  return result;
}

}  // namespace korvus::output
