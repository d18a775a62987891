// The loudness of rendered sound by EBU R 128, measured by libebur128: the
// integrated (gated) loudness and the true peak, and the gain that brings a
// render to a target loudness without passing a true-peak ceiling.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/sample_sink.h"

namespace korvus::output {

// --normalize's default target and the true peak that it never passes.
inline constexpr double DEFAULT_TARGET_LUFS = -18.0;
inline constexpr double TRUE_PEAK_CEILING_DBTP = -1.0;
// Kept below the ceiling, for the rounding of the samples after the gain.
inline constexpr double TRUE_PEAK_MARGIN_DB = 0.05;

struct Loudness {
  // -infinity for silence, or a sound shorter than the 400 ms gate.
  double integrated_lufs = 0.0;
  double true_peak_dbtp = 0.0;  // -infinity for silence
  uint64_t samples = 0;         // measured
};

// A sink that measures what it takes (mono, 16-bit). With most_samples it
// takes that many and then refuses more, with full() true: a bounded first
// pass ends its run there.
class LoudnessMeter final : public audio::SampleSink {
 public:
  explicit LoudnessMeter(uint32_t rate_hz, std::optional<uint64_t> most_samples = std::nullopt);
  ~LoudnessMeter() override;
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  bool full() const { return full_; }
  Loudness loudness() const;

 private:
  struct State;  // libebur128's, which has no name to declare ahead
  std::unique_ptr<State> state_;
  std::optional<uint64_t> most_samples_;
  uint64_t samples_ = 0;
  bool full_ = false;
  std::string error_;
};

// The gain in dB that brings `measured` to target_lufs, lowered where its
// true peak would pass ceiling_dbtp; 0 for a silent or too short sound,
// which no gain makes louder.
double normalizing_gain_db(const Loudness& measured, double target_lufs,
                           double ceiling_dbtp = TRUE_PEAK_CEILING_DBTP);

// dB to a factor of amplitude.
double gain_factor(double db);

}  // namespace korvus::output
