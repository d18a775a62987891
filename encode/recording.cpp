#include "encode/recording.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "encode/conditioning.h"
#include "files/dos_names.h"
#include "files/replaced_file.h"
#include "files/written_stream.h"

namespace korvus::encode {

namespace {

constexpr sf_count_t READ_FRAMES = 16384;
// Sample rates that real recordings have; outside them a header is wrong,
// and resampling 1 Hz up to the code rate would ask for gigabytes.
constexpr int LOWEST_RATE_HZ = 1000;
constexpr int HIGHEST_RATE_HZ = 768000;

// A read-only view of bytes in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::span<const uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t memory_length(void* data) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(data)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  const sf_count_t length = memory_length(data);
  sf_count_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = length;
  const sf_count_t target = base + offset;
  if (target < 0 || target > length) return -1;
  file->position = target;
  return target;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  const sf_count_t left = memory_length(data) - file->position;
  const sf_count_t taken = count < left ? count : left;
  if (taken <= 0) return 0;
  std::memcpy(destination, file->bytes.data() + file->position, static_cast<size_t>(taken));
  file->position += taken;
  return taken;
}

sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* data) { return static_cast<MemoryFile*>(data)->position; }

// Reads an opened file to its end and closes it.
ReadRecording read_all(SNDFILE* file, const SF_INFO& info, const std::string& name) {
  ReadRecording result;
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    result.error = "cannot read '" + name + "': it gives no channels or no sample rate";
    return result;
  }
  if (info.samplerate < LOWEST_RATE_HZ || info.samplerate > HIGHEST_RATE_HZ) {
    sf_close(file);
    result.error = "cannot read '" + name + "': its sample rate of " +
                   std::to_string(info.samplerate) + " Hz is outside 1000 to 768000 Hz";
    return result;
  }
  const auto channels = static_cast<size_t>(info.channels);
  std::vector<float> chunk(static_cast<size_t>(READ_FRAMES) * channels);
  std::vector<float>& mono = result.recording.mono;
  for (;;) {
    const sf_count_t frames = sf_readf_float(file, chunk.data(), READ_FRAMES);
    if (frames <= 0) break;
    const std::vector<float> part = mix_to_mono(
        std::span<const float>(chunk).first(static_cast<size_t>(frames) * channels), channels);
    mono.insert(mono.end(), part.begin(), part.end());
  }
  const int status = sf_error(file);
  std::string reason = status != SF_ERR_NO_ERROR ? sf_strerror(file) : "";
  sf_close(file);
  if (!reason.empty()) {
    result.error = "cannot decode '" + name + "': " + reason;
  } else if (mono.empty()) {
    result.error = "'" + name + "' holds no sound: nothing to encode";
  }
  for (float& sample : mono) {
    if (!std::isfinite(sample)) sample = 0;
  }
  result.recording.rate_hz = info.samplerate;
  return result;
}

}  // namespace

ReadRecording read_recording(const std::string& path) {
  ReadRecording result;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    const bool folder = S_ISDIR(status.st_mode);
    result.error = "cannot read '" + path +
                   "': " + (folder ? std::string("a directory") : files::open_failure_text(errno));
    return result;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    result.error = "cannot read '" + path + "': " + files::plain_reason(sf_strerror(nullptr));
    return result;
  }
  return read_all(file, info, path);
}

ReadRecording read_recording_from_memory(std::span<const uint8_t> bytes, const std::string& name) {
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  MemoryFile memory{bytes, 0};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
  if (file == nullptr) {
    ReadRecording result;
    result.error = "cannot read '" + name + "': " + files::plain_reason(sf_strerror(nullptr));
    return result;
  }
  return read_all(file, info, name);
}

std::string write_file_replacing(const std::string& path, std::span<const uint8_t> bytes) {
  files::CreatedFile created = files::ReplacedFile::create(path);
  const std::string failure = "cannot write '" + path + "': ";
  if (!created.file) return failure + created.error;
  files::ReplacedFile& file = *created.file;
  std::string reason;
  size_t written = 0;
  while (reason.empty() && written < bytes.size()) {
    const ssize_t count = ::write(file.fd(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) reason = count < 0 ? std::strerror(errno) : "nothing written";
    if (count > 0) written += static_cast<size_t>(count);
  }
  if (!reason.empty()) return failure + reason;  // the file removes itself
  reason = file.commit();
  return reason.empty() ? std::string() : failure + reason;
}

}  // namespace korvus::encode
