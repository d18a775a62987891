/*
 * Writes 16-bit mono samples through libsndfile into a temporary file and renames it onto the
 * target only in commit(). open() picks the format, creates the temporary file and hands its
 * descriptor and library handle to a new sink. write() gathers samples and flush() passes full
 * buffers on. The first failure stays in error_, after which write() refuses samples and commit()
 * cannot rename. commit() and discard() share done_, so whichever comes first settles the file's
 * fate, and the destructor discards what is still undecided.
 */
#include "audio/file_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "audio/temporary_file.h"

namespace korvus::audio {

namespace {

struct OutputFormat {
  std::string_view extension;
  int format = 0;
};

constexpr std::array<OutputFormat, 4> OUTPUT_FORMATS = {{
    {".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {".aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
}};

// Samples gathered before they go to the file: 64 KiB.
constexpr size_t BUFFER_SAMPLES = 32768;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::optional<int> format_for(std::string_view path) {
  for (const OutputFormat& format : OUTPUT_FORMATS) {
    if (ends_with_ignoring_case(path, format.extension)) return format.format;
  }
  return std::nullopt;
}

std::string failure(const std::string& path, std::string_view reason) {
  return "cannot write '" + path + "': " + std::string(reason);
}

}  // namespace

bool is_supported_output_path(std::string_view path) { return format_for(path).has_value(); }

FileSink::Opened FileSink::open(const std::string& path, uint32_t rate_hz) {
  const std::optional<int> format = format_for(path);
  if (!format) return {nullptr, failure(path, "unsupported file type")};
  const TemporaryFile temporary = create_temporary_beside(path);
  if (temporary.fd < 0) return {nullptr, failure(path, temporary.error)};
  const int fd = temporary.fd;

  SF_INFO info{};
  info.samplerate = int(rate_hz);
  info.channels = 1;
  info.format = *format;
  // The descriptor stays ours to close, whatever the library does.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    // Copied into a string before the cleanup calls, since without a handle the library reports
    // its latest failed open.
    const std::string reason = sf_strerror(nullptr);
    ::close(fd);
    ::unlink(temporary.path.c_str());
    return {nullptr, failure(path, reason)};
  }
  return {std::unique_ptr<FileSink>(new FileSink(path, temporary.path, fd, file)), {}};
}

FileSink::FileSink(std::string path, std::string temporary_path, int fd, SNDFILE* file)
    : path_(std::move(path)), temporary_path_(std::move(temporary_path)), fd_(fd), file_(file) {
  buffer_.reserve(BUFFER_SAMPLES);
}

FileSink::~FileSink() { discard(); }

bool FileSink::write(std::span<const int16_t> samples) {
  if (file_ == nullptr || !error_.empty()) return false;
  while (!samples.empty()) {
    // Never 0 here, because flush() empties the buffer even when it fails. With 32000 samples
    // gathered and 960 coming in, 768 fill the buffer and are flushed, and the other 192 start the
    // next one.
    const size_t taken = std::min(samples.size(), BUFFER_SAMPLES - buffer_.size());
    buffer_.insert(buffer_.end(), samples.begin(), samples.begin() + ptrdiff_t(taken));
    samples = samples.subspan(taken);
    if (buffer_.size() == BUFFER_SAMPLES && !flush()) return false;
  }
  return true;
}

bool FileSink::flush() {
  const sf_count_t count = sf_count_t(buffer_.size());
  const bool written = sf_write_short(file_, buffer_.data(), count) == count;
  buffer_.clear();
  if (!written && error_.empty()) error_ = failure(path_, sf_strerror(file_));
  return written;
}

// The handle is closed before the descriptor, because sf_close() may still write through it to
// complete the file. Both are closed even if the first step fails, and an earlier error is kept.
bool FileSink::close_file() {
  if (file_ == nullptr) return true;
  const int status = sf_close(file_);
  file_ = nullptr;
  // The handle is gone by now, so the reason comes from the status code.
  if (status != 0 && error_.empty()) error_ = failure(path_, sf_error_number(status));
  const bool closed = ::close(fd_) == 0;
  if (!closed && error_.empty()) error_ = failure(path_, std::strerror(errno));
  fd_ = -1;
  return status == 0 && closed;
}

bool FileSink::commit() {
  if (done_) return error_.empty();
  done_ = true;
  if (file_ != nullptr && error_.empty()) flush();
  // close_file() stands first so that it runs even after a failed flush; the rename needs a
  // complete, closed file.
  if (close_file() && error_.empty()) {
    if (std::rename(temporary_path_.c_str(), path_.c_str()) == 0) return true;
    error_ = failure(path_, std::strerror(errno));
  }
  ::unlink(temporary_path_.c_str());
  return false;
}

void FileSink::discard() {
  if (done_) return;
  done_ = true;
  // Samples still in buffer_ are dropped unflushed, as the file is removed next.
  close_file();
  ::unlink(temporary_path_.c_str());
}

}  // namespace korvus::audio
