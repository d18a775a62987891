#include "output/file_sink.h"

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
#include <limits>
#include <optional>

#include "files/temporary_files.h"
#include "files/written_stream.h"

namespace korvus::output {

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
constexpr uint64_t BYTES_PER_SAMPLE = 2;
// More than any header of these formats takes.
constexpr uint64_t HEADER_BYTES_BOUND = 4096;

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

// Why the library could not write the file: when the system refuses a
// write to it (a full disk, a size limit), the system's reason, which the
// library may have put in words of its own ("problem with initialization
// of the flac decoder"); else the library's. The probe writes a byte past
// the end of a file that is given up anyway.
std::string write_failure_reason(int fd, const std::string& library) {
  struct stat info {};
  constexpr char PROBE = 0;
  if (::fstat(fd, &info) == 0 && ::pwrite(fd, &PROBE, 1, info.st_size) < 0) {
    return files::plain_reason(std::strerror(errno));
  }
  return files::plain_reason(library);
}

// The format to write, or why the file cannot be written.
struct Choice {
  int format = 0;
  std::string refusal;
};

Choice choose_format(const std::string& path, int format, std::optional<uint64_t> most_samples) {
  const int container = format & SF_FORMAT_TYPEMASK;
  if (!most_samples || container == SF_FORMAT_FLAC) return {format, {}};
  const uint64_t most_bytes = *most_samples * BYTES_PER_SAMPLE + HEADER_BYTES_BOUND;
  if (most_bytes > MAX_RIFF_BYTES) {
    if (container == SF_FORMAT_AIFF) {
      return {0, "the render can reach " + files::size_text(most_bytes) +
                     ", more than an AIFF file can hold (4 GiB); use .flac or .wav instead"};
    }
    format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
  }
  const std::optional<uint64_t> free = files::free_bytes_beside(path);
  if (free && *free < most_bytes) {
    return {0, "it needs up to " + files::size_text(most_bytes) + " and only " +
                   files::size_text(*free) +
                   " is free there; free some space, choose another place, or use .flac"};
  }
  return {format, {}};
}

}  // namespace

bool is_supported_output_path(std::string_view path) { return format_for(path).has_value(); }

bool output_path_compresses(std::string_view path) {
  const std::optional<int> format = format_for(path);
  return format && (*format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
}

FileSink::Opened FileSink::open(const std::string& path, uint32_t rate_hz,
                                std::optional<uint64_t> most_samples) {
  const std::optional<int> format = format_for(path);
  if (!format) return {nullptr, failure(path, "unsupported file type")};
  if (std::string refusal = files::refusal_for(files::resolve_links(path)); !refusal.empty()) {
    return {nullptr, failure(path, refusal)};
  }
  const Choice choice = choose_format(path, *format, most_samples);
  if (!choice.refusal.empty()) return {nullptr, failure(path, choice.refusal)};
  files::CreatedFile created = files::ReplacedFile::create(path);
  if (!created.file) return {nullptr, failure(path, created.error)};

  SF_INFO info{};
  info.samplerate = int(rate_hz);
  info.channels = 1;
  info.format = choice.format;
  // The library gets a descriptor of its own, which it closes: it closes
  // the one it is given when it fails to start, even when told not to, and
  // the file's own must then not be closed a second time (by then another
  // thread may have opened a file under that number).
  const int library_fd = ::fcntl(created.file->fd(), F_DUPFD_CLOEXEC, 0);
  if (library_fd < 0) return {nullptr, failure(path, std::strerror(errno))};
  SNDFILE* file = sf_open_fd(library_fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr)
    return {nullptr, failure(path, write_failure_reason(created.file->fd(), sf_strerror(nullptr)))};
  const bool riff_sized = (choice.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
                          (choice.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
  const uint64_t max_data_bytes =
      riff_sized ? MAX_RIFF_BYTES - HEADER_BYTES_BOUND : std::numeric_limits<uint64_t>::max();
  return {
      std::unique_ptr<FileSink>(new FileSink(path, std::move(*created.file), file, max_data_bytes)),
      {}};
}

FileSink::FileSink(std::string path, files::ReplacedFile file_on_disk, SNDFILE* file,
                   uint64_t max_data_bytes)
    : path_(std::move(path)),
      file_on_disk_(std::move(file_on_disk)),
      file_(file),
      max_data_bytes_(max_data_bytes) {
  buffer_.reserve(BUFFER_SAMPLES);
}

FileSink::~FileSink() { discard(); }

void set_sound_tags(SNDFILE* file, const SoundTags& tags) {
  // A format without a field for one of them takes the others.
  if (!tags.title.empty()) sf_set_string(file, SF_STR_TITLE, tags.title.c_str());
  if (!tags.software.empty()) sf_set_string(file, SF_STR_SOFTWARE, tags.software.c_str());
  if (!tags.comment.empty()) sf_set_string(file, SF_STR_COMMENT, tags.comment.c_str());
}

void FileSink::set_tags(const SoundTags& tags) {
  if (file_ != nullptr) set_sound_tags(file_, tags);
}

bool FileSink::write(std::span<const int16_t> samples) {
  if (file_ == nullptr || !error_.empty()) return false;
  while (!samples.empty()) {
    const size_t taken = std::min(samples.size(), BUFFER_SAMPLES - buffer_.size());
    buffer_.insert(buffer_.end(), samples.begin(), samples.begin() + ptrdiff_t(taken));
    samples = samples.subspan(taken);
    if (buffer_.size() == BUFFER_SAMPLES && !flush()) return false;
  }
  return true;
}

bool FileSink::flush() {
  const sf_count_t count = sf_count_t(buffer_.size());
  data_bytes_ += uint64_t(count) * BYTES_PER_SAMPLE;
  if (data_bytes_ > max_data_bytes_) {
    // A header whose sizes wrap would make a wrong file that looks right.
    buffer_.clear();
    if (error_.empty())
      error_ = failure(path_, "the render outgrew what the file's header can hold");
    return false;
  }
  const bool written = sf_write_short(file_, buffer_.data(), count) == count;
  buffer_.clear();
  if (!written && error_.empty()) {
    error_ = failure(path_, write_failure_reason(file_on_disk_.fd(), sf_strerror(file_)));
  }
  return written;
}

bool FileSink::close_file() {
  if (file_ == nullptr) return true;
  const int status = sf_close(file_);
  file_ = nullptr;
  if (status != 0 && error_.empty()) {
    error_ = failure(path_, write_failure_reason(file_on_disk_.fd(), sf_error_number(status)));
  }
  return status == 0;
}

bool FileSink::commit() {
  if (done_) return error_.empty();
  done_ = true;
  if (file_ != nullptr && error_.empty()) flush();
  if (close_file() && error_.empty()) {
    const std::string reason = file_on_disk_.commit();
    if (reason.empty()) return true;
    error_ = failure(path_, reason);
  }
  file_on_disk_.discard();
  return false;
}

void FileSink::discard() {
  if (done_) return;
  done_ = true;
  close_file();
  file_on_disk_.discard();
}

}  // namespace korvus::output
