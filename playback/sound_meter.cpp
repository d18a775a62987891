// The first pass's meter, in every build: libebur128's measure of the run's
// own sound.
#include <memory>

#include "output/loudness.h"
#include "playback/sound_output.h"

namespace korvus::playback {

namespace {

// Wraps the output namespace's meter of the same name, so the type of meter_ must stay qualified:
// unqualified, it would name this class. Sound enters through write(), and measured() reads its
// figures from that same meter.
class LoudnessMeter final : public SoundMeter {
 public:
  // meter_threads() is asked once, here, so processors that turn idle or busy later do not change
  // the count handed to meter_.
  LoudnessMeter(uint32_t rate_hz, std::optional<uint64_t> most_samples)
      : meter_(rate_hz, most_samples, meter_threads()) {}
  bool write(std::span<const int16_t> samples) override { return meter_.write(samples); }
  std::string error() const override { return meter_.error(); }
  bool full() const override { return meter_.full(); }
  MeasuredSound measured() const override {
    const output::Loudness loudness = meter_.loudness();
    return {.integrated_lufs = loudness.integrated_lufs,
            .true_peak_dbtp = loudness.true_peak_dbtp,
            .samples = loudness.samples};
  }

 private:
  output::LoudnessMeter meter_;
};

}  // namespace

std::unique_ptr<SoundMeter> open_sound_meter(uint32_t rate_hz,
                                             std::optional<uint64_t> most_samples) {
  return std::make_unique<LoudnessMeter>(rate_hz, most_samples);
}

}  // namespace korvus::playback
