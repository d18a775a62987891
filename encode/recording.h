// Reading a recording with libsndfile (anything it reads: WAV, FLAC,
// Ogg/Vorbis, AIFF ...), mixed to mono, and writing the finished soundfile.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE
struct SF_INFO;

namespace korvus::encode {

struct Recording {
  std::vector<float> mono;  // -1 to 1; samples that are not numbers read as 0
  double rate_hz = 0;
};

struct ReadRecording {
  Recording recording;
  std::string error;  // why it could not be read; empty on success
};

// A recording read a block at a time, mixed to mono.
class RecordingReader {
 public:
  struct Opened;
  // An unreadable input, or one with no channels or a sample rate outside
  // 1000 to 768000 Hz, gives an error that names the file.
  static Opened open(const std::string& path);
  // The same for a recording held in memory, which must outlive the
  // reader; name is used in the errors.
  static Opened open_in_memory(std::span<const uint8_t> bytes, const std::string& name);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  double rate_hz() const { return rate_hz_; }
  // Replaces mono with the next block (samples that are not numbers read as
  // 0); false at the end, or when decoding failed (error() says why).
  bool read(std::vector<float>& mono);
  // Why decoding failed, or that the input held no sound once read to its
  // end; empty otherwise.
  const std::string& error() const { return error_; }
  // Whether rewind can work: false for a pipe.
  bool seekable() const { return seekable_; }
  // Back to the first sample; false when the input cannot seek.
  bool rewind();

 private:
  struct Memory;
  RecordingReader() = default;
  static Opened opened(::sf_private_tag* file, const ::SF_INFO& info, const std::string& name,
                       std::unique_ptr<Memory> memory);

  ::sf_private_tag* file_ = nullptr;
  std::unique_ptr<Memory> memory_;
  std::string name_;
  size_t channels_ = 1;
  double rate_hz_ = 0;
  bool seekable_ = false;
  uint64_t frames_read_ = 0;
  std::vector<float> interleaved_;
  std::string error_;
};

struct RecordingReader::Opened {
  std::unique_ptr<RecordingReader> reader;  // empty on failure
  std::string error;
};

// The whole recording at path, mixed to mono. An unreadable, undecodable or
// empty input gives an error that names the file.
ReadRecording read_recording(const std::string& path);

// The same for a recording held in memory; name is used in the errors.
ReadRecording read_recording_from_memory(std::span<const uint8_t> bytes, const std::string& name);

// A file written a block at a time through a temporary file that is renamed
// onto path when complete, so that a failure leaves an existing file as it
// was; a writer dropped before commit removes its temporary file.
class FileWriter {
 public:
  struct Opened;
  static Opened open(const std::string& path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes bytes; after a failure, nothing more (commit gives the reason).
  void write(std::span<const uint8_t> bytes);
  // The temporary file, empty when the target is written directly.
  const std::string& temporary_path() const;
  // The reason on failure, else empty.
  std::string commit();

 private:
  struct File;
  explicit FileWriter(std::unique_ptr<File> file, std::string path);
  std::unique_ptr<File> file_;
  std::string path_;
  std::string error_;
};

struct FileWriter::Opened {
  std::unique_ptr<FileWriter> writer;  // empty on failure
  std::string error;
};

// Writes bytes to path through a FileWriter. The reason on failure, else empty.
std::string write_file_replacing(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace korvus::encode
