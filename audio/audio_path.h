// The virtual PC's sound as 16-bit samples for a sink: receives both
// devices' level changes, renders what they have made final and hands it
// on in blocks of about 10 ms. File and live output get the same samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/sample_sink.h"
#include "audio/signal_chain.h"
#include "timeline/device_sink.h"
#include "timeline/virtual_time.h"

namespace korvus::audio {

class AudioPath final : public timeline::DeviceSink {
 public:
  // rate_hz within MIN_RATE_HZ .. MAX_RATE_HZ. The sink must outlive the path.
  AudioPath(uint32_t rate_hz, SampleSink& sink, uint8_t speaker_level = 0,
            uint8_t dac_level = timeline::DAC_SILENT_LEVEL);

  // Renders every sample that the changes so far make final and writes the
  // whole blocks among them; the sink may block to pace a live run. Once the
  // sink has failed, rendering goes on but nothing is written: the caller
  // should check sink_failed() and end the run.
  void deliver(std::span<const timeline::LevelChange> speaker,
               std::span<const timeline::LevelChange> dac,
               timeline::VirtualTime known_until) override;
  // Renders the signal up to `end` (end at or after the last known_until),
  // and on until the last change's band-limited step has settled, and
  // writes the last, partial block. Later calls do nothing.
  void finish(timeline::VirtualTime end);

  // The highest magnitude of the samples written since the last call, 0 to 1.
  float take_peak();
  // The samples that the sink has taken.
  uint64_t samples_written() const { return samples_written_; }
  // True once the sink has refused a block; the sink's error() says why.
  bool sink_failed() const { return sink_failed_; }

 private:
  void render_until(uint64_t sample_count);
  void flush_block();

  SignalChain chain_;
  SampleSink& sink_;
  size_t block_samples_ = 0;
  std::vector<float> rendered_;
  std::vector<int16_t> block_;
  size_t block_fill_ = 0;
  uint64_t samples_written_ = 0;
  int32_t peak_ = 0;  // of the samples since take_peak(), in 16-bit units
  bool sink_failed_ = false;
  bool finished_ = false;
};

}  // namespace korvus::audio
