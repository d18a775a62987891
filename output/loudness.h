// The loudness of rendered sound by EBU R 128, measured by libebur128: the
// integrated (gated) loudness and the true peak.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/sample_sink.h"

namespace korvus::output {

struct Loudness {
  // -infinity for silence, or a sound shorter than the 400 ms gate.
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;  // -infinity for silence
  uint64_t samples = 0;         // measured
};

// A sink that measures what it takes (mono, 16-bit). With most_samples it
// takes that many and then refuses more, with full() true: a bounded first
// pass ends its run there. The true peak, libebur128's costliest measure (it
// oversamples four times), can be shared out among peak_threads threads of
// the meter's own, stretch by stretch, while the caller goes on; the figures
// are the same, to the bit, with any number of threads.
class LoudnessMeter final : public audio::SampleSink {
 public:
  explicit LoudnessMeter(uint32_t rate_hz, std::optional<uint64_t> most_samples = std::nullopt,
                         uint32_t peak_threads = 0);
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  bool full() const { return full_; }
  // Waits for the peak threads' last stretches.
  Loudness loudness() const;

 private:
  struct State;  // libebur128's, which has no name to declare ahead
  class PeakThreads;
  std::unique_ptr<State> state_;
  std::unique_ptr<PeakThreads> peak_threads_;
  std::optional<uint64_t> most_samples_;
  uint64_t samples_ = 0;
  bool full_ = false;
  std::string error_;
};

}  // namespace korvus::output
