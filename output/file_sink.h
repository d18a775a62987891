// Rendering to a sound file: 16-bit mono, the format chosen by the
// extension; a WAV written by our own writer, FLAC and AIFF through
// libsndfile, loaded when the first such file is opened. The samples go to a temporary file beside
// the target (see ReplacedFile), which replaces the target only when the run has played through;
// any other end removes it and leaves the target as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_sink.h"
#include "files/replaced_file.h"
#include "output/wav_writer.h"

typedef struct sf_private_tag SNDFILE;

namespace korvus::output {

// True when the path ends in an extension that the file sink writes: .wav,
// .flac, .aiff or .aif, in any case.
bool is_supported_output_path(std::string_view path);
// True when the file sink compresses what it writes to `path` (.flac).
bool output_path_compresses(std::string_view path);

// The largest WAV or AIFF: their sizes are 32-bit fields.
inline constexpr uint64_t MAX_RIFF_BYTES = 0xFFFFFFFFull;

struct SndfileLibrary;

class FileSink final : public audio::SampleSink {
 public:
  struct Opened {
    std::unique_ptr<FileSink> sink;  // null on failure
    std::string error;               // why, when sink is null
  };
  // Creates the temporary file for `path`, which must have a supported
  // extension and must not be a directory or another non-regular file.
  // most_samples, when known, is the most the run can write: a WAV that
  // could outgrow MAX_RIFF_BYTES is written as RF64, such an AIFF refused,
  // and a WAV or AIFF refused when the free space cannot hold it. FLAC and
  // AIFF are refused when libsndfile cannot be loaded.
  static Opened open(const std::string& path, uint32_t rate_hz,
                     std::optional<uint64_t> most_samples = std::nullopt);

  // Discards the file unless it was committed.
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool write(std::span<const int16_t> samples) override;
  std::string error() const override { return error_; }

  // Sets the title, software and comment tags (WAV's INFO list, FLAC's
  // comments, AIFF's name and annotation); call it before the first write,
  // after which a WAV's header has gone out.
  void set_tags(const SoundTags& tags);

  // Completes the file and renames it onto the target. On failure the
  // temporary file is removed and error() says why.
  bool commit();
  // Removes the temporary file; the target stays untouched.
  void discard();

  const std::string& path() const { return path_; }
  // Empty when the target is written directly (/dev/null).
  const std::string& temporary_path() const { return file_on_disk_.temporary_path(); }

 private:
  FileSink(std::string path, files::ReplacedFile file_on_disk, uint64_t max_data_bytes);
  bool outgrows_header(size_t samples);
  bool flush();
  bool finish();
  bool close_file();
  void fail_writing(int error);

  std::string path_;
  files::ReplacedFile file_on_disk_;
  // A WAV's writer; FLAC and AIFF have libsndfile's file instead.
  std::optional<WavWriter> wav_;
  const SndfileLibrary* library_ = nullptr;
  SNDFILE* file_ = nullptr;
  // What the header's size fields can hold; a longer file is a failure.
  uint64_t max_data_bytes_ = 0;
  uint64_t data_bytes_ = 0;
  // libsndfile's blocks are gathered here: it writes straight to the file,
  // and one system call per 10 ms block would cost more than the rendering.
  std::vector<int16_t> buffer_;
  bool done_ = false;  // committed or discarded
  std::string error_;
};

}  // namespace korvus::output
