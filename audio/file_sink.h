// Rendering to a sound file through libsndfile: 16-bit mono, the format
// chosen by the extension. The samples go to a temporary file beside the
// target, which replaces the target only when the run has played through;
// any other end removes it and leaves the target as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_sink.h"

typedef struct sf_private_tag SNDFILE;

namespace korvus::audio {

// True when the path ends in an extension that the file sink writes: .wav,
// .flac, .aiff or .aif, in any case.
bool is_supported_output_path(std::string_view path);

class FileSink final : public SampleSink {
 public:
  struct Opened {
    std::unique_ptr<FileSink> sink;  // null on failure
    std::string error;               // why, when sink is null
  };
  // Creates the temporary file for `path`, which must have a supported
  // extension and must not be a directory or another non-regular file.
  static Opened open(const std::string& path, uint32_t rate_hz);

  // Discards the file unless it was committed.
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  // Completes the file and renames it onto the target. On failure the
  // temporary file is removed and error() says why.
  bool commit();
  // Removes the temporary file; the target stays untouched.
  void discard();

  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temporary_path_; }

 private:
  FileSink(std::string path, std::string temporary_path, int fd, SNDFILE* file);
  bool flush();
  bool close_file();

  std::string path_;
  std::string temporary_path_;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  // Blocks are gathered here: the library writes straight to the file, and
  // one system call per 10 ms block would cost more than the rendering.
  std::vector<int16_t> buffer_;
  bool done_ = false;  // committed or discarded
  std::string error_;
};

}  // namespace korvus::audio
