// Rendering to standard output, for a pipe into another tool: a WAV whose
// header gives the length known before the render (a pipe cannot be sought
// back to fill in the sizes), or a FLAC stream through libsndfile, loaded
// when one is asked for. 16-bit mono, with the render's tags.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/sample_sink.h"
#include "output/wav_writer.h"

typedef struct sf_private_tag SNDFILE;

namespace korvus::output {

struct SndfileLibrary;

enum class StreamFormat : uint8_t { wav, flac };

class StdoutSink final : public audio::SampleSink {
 public:
  struct Opened {
    std::unique_ptr<StdoutSink> sink;  // null on failure
    std::string error;
  };
  // Writes to descriptor fd (standard output). For a WAV, total_samples is
  // the render's length, written into the header.
  static Opened open(int fd, StreamFormat format, uint32_t rate_hz, uint64_t total_samples,
                     const SoundTags& tags);
  ~StdoutSink() override;
  StdoutSink(const StdoutSink&) = delete;
  StdoutSink& operator=(const StdoutSink&) = delete;

  // Takes the samples; a WAV takes no more than its header gives.
  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }
  // Completes the stream: a WAV that got fewer samples than its header
  // gives is filled with silence to that length. False when it failed.
  bool finish();

 private:
  explicit StdoutSink(uint64_t total_samples);

  // A WAV's writer; a FLAC stream has libsndfile's file instead.
  std::optional<WavWriter> wav_;
  const SndfileLibrary* library_ = nullptr;
  SNDFILE* flac_ = nullptr;
  uint64_t total_samples_ = 0;
  bool finished_ = false;
  std::string error_;
};

}  // namespace korvus::output
