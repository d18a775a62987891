// Rendering to standard output, for a pipe into another tool: a WAV whose
// header gives the length known before the render (libsndfile writes no WAV
// to a pipe, since it would seek back to fill in the sizes), or a FLAC
// stream through libsndfile. 16-bit mono, with the render's tags.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_sink.h"
#include "output/file_sink.h"

namespace korvus::output {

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
  StdoutSink(int fd, uint64_t total_samples);
  bool write_bytes(const void* data, size_t size);
  bool flush();

  int fd_ = -1;
  struct Flac;  // libsndfile's file for a FLAC stream; none for a WAV
  std::unique_ptr<Flac> flac_;
  uint64_t total_samples_ = 0;
  uint64_t samples_ = 0;
  std::vector<uint8_t> buffer_;
  bool finished_ = false;
  std::string error_;
};

// The bytes of a 16-bit mono WAV header for `samples` samples, with an INFO
// list of the tags before the data; sizes past 4 GiB read as unknown
// (FFFFFFFFh), as streaming readers take them.
std::vector<uint8_t> wav_header(uint32_t rate_hz, uint64_t samples, const SoundTags& tags);

}  // namespace korvus::output
