/*
 * Decodes recordings through libsndfile into blocks of mono floats, and writes finished bytes out
 * through a replaceable temporary file. Both ways of opening, by path or from memory, end in one
 * step that checks the header and builds the reader, after which reads pull blocks until one
 * returns false. That result means either the end or a failure, so the error text has to be looked
 * at afterwards. The writer likewise holds its first error back until commit, which must be called
 * for the target to be replaced.
 */
#include "encode/recording.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "encode/conditioning.h"
#include "files/dos_names.h"
#include "files/replaced_file.h"
#include "files/written_stream.h"

namespace korvus::encode {

namespace {

// Counted in frames, one sample for each channel, so a stereo block holds 32768 floats before
// mixing.
constexpr sf_count_t READ_FRAMES = 16384;
// Sample rates that real recordings have; outside them a header is wrong,
// and resampling 1 Hz up to the code rate would ask for gigabytes.
constexpr int LOWEST_RATE_HZ = 1000;
constexpr int HIGHEST_RATE_HZ = 768000;

// A read-only view of bytes in memory for libsndfile's virtual I/O.
struct MemoryFile {
  // Borrowed, not copied: the caller's bytes are read during every later decode.
  std::span<const uint8_t> bytes;
  sf_count_t position = 0;
};

sf_count_t memory_length(void* data) {
  return static_cast<sf_count_t>(static_cast<MemoryFile*>(data)->bytes.size());
}

// A position equal to the length is allowed, as the end of the data. With 100 bytes, SEEK_END and
// -4 give 96, while a target of 101 returns -1 and leaves the position where it was.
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

// Gives a short count at the end: with 100 bytes and the position at 96, a request for 16 copies
// 4, and the next one returns 0.
sf_count_t memory_read(void* destination, sf_count_t count, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  const sf_count_t left = memory_length(data) - file->position;
  const sf_count_t taken = count < left ? count : left;
  if (taken <= 0) return 0;
  std::memcpy(destination, file->bytes.data() + file->position, static_cast<size_t>(taken));
  file->position += taken;
  return taken;
}

// Fills the write slot of the callback table; the file is opened with SFM_READ only.
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t memory_tell(void* data) { return static_cast<MemoryFile*>(data)->position; }

}  // namespace

// Kept on the heap because libsndfile holds a pointer to the MemoryFile inside it: moving the
// unique_ptr into the reader leaves that address unchanged.
struct RecordingReader::Memory {
  MemoryFile file;
  SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
};

// Takes over the open handle. A rejected header closes it here, since no reader exists yet whose
// destructor would, and does so before memory, which the callbacks read, is released on return.
RecordingReader::Opened RecordingReader::opened(SNDFILE* file, const SF_INFO& info,
                                                const std::string& name,
                                                std::unique_ptr<Memory> memory) {
  const int channels = info.channels;
  const int rate = info.samplerate;
  Opened result;
  if (channels < 1 || rate < 1) {
    sf_close(file);
    result.error = "cannot read '" + name + "': it gives no channels or no sample rate";
    return result;
  }
  if (rate < LOWEST_RATE_HZ || rate > HIGHEST_RATE_HZ) {
    sf_close(file);
    result.error = "cannot read '" + name + "': its sample rate of " + std::to_string(rate) +
                   " Hz is outside 1000 to 768000 Hz";
    return result;
  }
  result.reader.reset(new RecordingReader());
  RecordingReader& reader = *result.reader;
  reader.file_ = file;
  reader.memory_ = std::move(memory);
  reader.name_ = name;
  reader.channels_ = static_cast<size_t>(channels);
  reader.rate_hz_ = rate;
  reader.seekable_ = info.seekable != 0;
  // Sized once for the largest block and reused by each read; a mono recording never needs it.
  if (reader.channels_ > 1) {
    reader.interleaved_.resize(static_cast<size_t>(READ_FRAMES) * reader.channels_);
  }
  return result;
}

RecordingReader::Opened RecordingReader::open(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    // status starts zeroed so that a failed stat does not look like a directory, and the reason
    // then comes from errno.
    const bool folder = S_ISDIR(status.st_mode);
    return {nullptr, "cannot read '" + path + "': " +
                         (folder ? std::string("a directory") : files::open_failure_text(errno))};
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // Without a handle to ask, a null argument makes libsndfile report the error of the failed
    // open.
    return {nullptr, "cannot read '" + path + "': " + files::plain_reason(sf_strerror(nullptr))};
  }
  return opened(file, info, path, nullptr);
}

RecordingReader::Opened RecordingReader::open_in_memory(std::span<const uint8_t> bytes,
                                                        const std::string& name) {
  auto memory = std::make_unique<Memory>();
  memory->file.bytes = bytes;
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&memory->io, SFM_READ, &info, &memory->file);
  if (file == nullptr) {
    return {nullptr, "cannot read '" + name + "': " + files::plain_reason(sf_strerror(nullptr))};
  }
  return opened(file, info, name, std::move(memory));
}

// Members are destroyed after this body, so the handle is closed while memory_ still exists.
RecordingReader::~RecordingReader() { sf_close(file_); }

// An error is lasting: once set, further calls return false with mono empty until a rewind clears
// it.
bool RecordingReader::read(std::vector<float>& mono) {
  mono.clear();
  if (!error_.empty()) return false;
  // A mono recording is read straight into mono, the others' frames mixed.
  const bool mixed = channels_ > 1;
  if (!mixed) mono.resize(static_cast<size_t>(READ_FRAMES));
  const sf_count_t frames =
      sf_readf_float(file_, mixed ? interleaved_.data() : mono.data(), READ_FRAMES);
  // No frames can mean three things: a decoding error, an input with no sound at all, or the plain
  // end, which sets no error. frames_read_ tells the last two apart.
  if (frames <= 0) {
    mono.clear();
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
      error_ = "cannot decode '" + name_ + "': " + sf_strerror(file_);
    } else if (frames_read_ == 0) {
      error_ = "'" + name_ + "' holds no sound: nothing to encode";
    }
    return false;
  }
  frames_read_ += static_cast<uint64_t>(frames);
  if (mixed) {
    mono = mix_to_mono(
        std::span<const float>(interleaved_).first(static_cast<size_t>(frames) * channels_),
        channels_);
  } else {
    // Cuts the buffer to what was decoded: 20000 frames come as a block of 16384 and then one of
    // 3616.
    mono.resize(static_cast<size_t>(frames));
  }
  for (float& sample : mono) {
    // Not a number and the infinities fail the test, without a branch.
    sample = std::fabs(sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
  }
  return true;
}

// The count is reset along with the error, so that the check for an empty input starts afresh. If
// the seek fails, both are left as they were.
bool RecordingReader::rewind() {
  if (sf_seek(file_, 0, SEEK_SET) != 0) return false;
  frames_read_ = 0;
  error_.clear();
  return true;
}

namespace {

// When decoding fails partway, the samples read before it are returned beside the error, so a
// caller must test the error and not whether mono is empty.
ReadRecording read_all(RecordingReader::Opened opened) {
  ReadRecording result;
  if (!opened.reader) {
    result.error = opened.error;
    return result;
  }
  RecordingReader& reader = *opened.reader;
  std::vector<float> block;
  std::vector<float>& mono = result.recording.mono;
  while (reader.read(block)) mono.insert(mono.end(), block.begin(), block.end());
  result.error = reader.error();
  result.recording.rate_hz = reader.rate_hz();
  return result;
}

}  // namespace

ReadRecording read_recording(const std::string& path) {
  return read_all(RecordingReader::open(path));
}

ReadRecording read_recording_from_memory(std::span<const uint8_t> bytes, const std::string& name) {
  // The bytes need to last only for this call, as the reader is gone and the samples are copied by
  // the time it returns.
  return read_all(RecordingReader::open_in_memory(bytes, name));
}

struct FileWriter::File {
  files::ReplacedFile file;
};

FileWriter::FileWriter(std::unique_ptr<File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

// Defined here, where File is a complete type, as the unique_ptr needs in order to delete it.
FileWriter::~FileWriter() = default;

FileWriter::Opened FileWriter::open(const std::string& path) {
  files::CreatedFile created = files::ReplacedFile::create(path);
  if (!created.file) return {nullptr, "cannot write '" + path + "': " + created.error};
  auto file = std::make_unique<File>(File{std::move(*created.file)});
  return {std::unique_ptr<FileWriter>(new FileWriter(std::move(file), path)), ""};
}

// Only the first failure is kept, and later blocks are dropped rather than written after a gap.
void FileWriter::write(std::span<const uint8_t> bytes) {
  if (!error_.empty()) return;
  if (const int error = files::write_all(file_->file.fd(), bytes); error != 0) {
    error_ = std::strerror(error);
  }
}

const std::string& FileWriter::temporary_path() const { return file_->file.temporary_path(); }

std::string FileWriter::commit() {
  // On a failure the file removes itself.
  const std::string reason = error_.empty() ? file_->file.commit() : error_;
  return reason.empty() ? std::string() : "cannot write '" + path_ + "': " + reason;
}

std::string write_file_replacing(const std::string& path, std::span<const uint8_t> bytes) {
  FileWriter::Opened opened = FileWriter::open(path);
  if (!opened.writer) return opened.error;
  // The result of the write needs no test here, because commit returns its error.
  opened.writer->write(bytes);
  return opened.writer->commit();
}

}  // namespace korvus::encode
