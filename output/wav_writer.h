// 16-bit mono WAV, as renders are written to a file and to standard
// output: a RIFF header (RF64 for a file that may outgrow 4 GiB) with the
// render's tags in an INFO list, then the samples. Written here rather than
// through libsndfile, so that the programs that render need not load that
// library and the codecs it links at every start.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/sample_sink.h"

namespace korvus::output {

using audio::SoundTags;

enum class WavContainer : uint8_t { riff, rf64 };

// The header for `samples` samples. A RIFF's sizes past 4 GiB read as
// unknown (FFFFFFFFh), as streaming readers take them; an RF64 gives them
// in its ds64 chunk (and is written with an extensible format chunk). The
// INFO list holds the tags that are not empty, and is left out when all
// are. Its length does not depend on `samples`.
std::vector<uint8_t> wav_header(WavContainer container, uint32_t rate_hz, uint64_t samples,
                                const SoundTags& tags);

// A WAV going out through a descriptor: its header, then the samples,
// gathered into blocks of 64 KiB (one system call per 10 ms block would
// cost more than the rendering).
class WavWriter {
 public:
  // The first header gives `header_samples` samples: a stream's length, known
  // before it starts, or nothing for a file, whose header finish_file()
  // writes again.
  WavWriter(int fd, WavContainer container, uint32_t rate_hz, uint64_t header_samples = 0);

  // Before the first write: the header goes out with the first block.
  void set_tags(const SoundTags& tags) { tags_ = tags; }

  // 0, or the errno of the write that failed.
  int write(std::span<const int16_t> samples);
  // Writes out what is gathered.
  int flush();
  // Writes out what is gathered and the header again, at the start of the
  // file, for the samples written.
  int finish_file();

  uint64_t samples() const { return samples_; }

 private:
  int fd_;
  WavContainer container_;
  uint32_t rate_hz_;
  uint64_t header_samples_;
  SoundTags tags_;
  bool header_written_ = false;
  uint64_t samples_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace korvus::output
