// Reading a recording with libsndfile (anything it reads: WAV, FLAC,
// Ogg/Vorbis, AIFF ...), mixed to mono, and writing the finished soundfile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvus::encode {

struct Recording {
  std::vector<float> mono;  // -1 to 1; samples that are not numbers read as 0
  double rate_hz = 0;
};

struct ReadRecording {
  Recording recording;
  std::string error;  // why it could not be read; empty on success
};

// The whole recording at path, mixed to mono. An unreadable, undecodable or
// empty input gives an error that names the file.
ReadRecording read_recording(const std::string& path);

// The same for a recording held in memory; name is used in the errors.
ReadRecording read_recording_from_memory(std::span<const uint8_t> bytes, const std::string& name);

// Writes bytes to path through a temporary file renamed onto it, so that a
// failure leaves an existing file as it was. The reason on failure, else empty.
std::string write_file_replacing(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace korvus::encode
