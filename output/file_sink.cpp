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
#include "output/sndfile_library.h"

namespace korvus::output {

namespace {

enum class Container : uint8_t { wav, rf64, flac, aiff };

struct OutputFormat {
  std::string_view extension;
  Container container;
};

constexpr std::array<OutputFormat, 4> OUTPUT_FORMATS = {{
    {".wav", Container::wav},
    {".flac", Container::flac},
    {".aiff", Container::aiff},
    {".aif", Container::aiff},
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

std::optional<Container> container_for(std::string_view path) {
  for (const OutputFormat& format : OUTPUT_FORMATS) {
    if (ends_with_ignoring_case(path, format.extension)) return format.container;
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

// The container to write, or why the file cannot be written.
struct Choice {
  Container container = Container::wav;
  std::string refusal;
};

Choice choose_container(const std::string& path, Container container,
                        std::optional<uint64_t> most_samples) {
  if (!most_samples || container == Container::flac) return {container, {}};
  const uint64_t most_bytes = *most_samples * BYTES_PER_SAMPLE + HEADER_BYTES_BOUND;
  if (most_bytes > MAX_RIFF_BYTES) {
    if (container == Container::aiff) {
      return {container,
              "the render can reach " + files::size_text(most_bytes) +
                  ", more than an AIFF file can hold (4 GiB); use .flac or .wav instead"};
    }
    container = Container::rf64;
  }
  const std::optional<uint64_t> free = files::free_bytes_beside(path);
  if (free && *free < most_bytes) {
    return {container, "it needs up to " + files::size_text(most_bytes) + " and only " +
                           files::size_text(*free) +
                           " is free there; free some space, choose another place, or use .flac"};
  }
  return {container, {}};
}

}  // namespace

bool is_supported_output_path(std::string_view path) { return container_for(path).has_value(); }

bool output_path_compresses(std::string_view path) {
  return container_for(path) == Container::flac;
}

FileSink::Opened FileSink::open(const std::string& path, uint32_t rate_hz,
                                std::optional<uint64_t> most_samples) {
  const std::optional<Container> container = container_for(path);
  if (!container) return {nullptr, failure(path, "unsupported file type")};
  if (std::string refusal = files::refusal_for(files::resolve_links(path)); !refusal.empty()) {
    return {nullptr, failure(path, refusal)};
  }
  const Choice choice = choose_container(path, *container, most_samples);
  if (!choice.refusal.empty()) return {nullptr, failure(path, choice.refusal)};
  const bool own_writer = choice.container == Container::wav || choice.container == Container::rf64;
  const SndfileLibrary* library = nullptr;
  if (!own_writer) {
    std::string error;
    library = load_sndfile_library(error);
    if (library == nullptr) return {nullptr, failure(path, error)};
  }
  files::CreatedFile created = files::ReplacedFile::create(path);
  if (!created.file) return {nullptr, failure(path, created.error)};
  const uint64_t max_data_bytes =
      choice.container == Container::wav || choice.container == Container::aiff
          ? MAX_RIFF_BYTES - HEADER_BYTES_BOUND
          : std::numeric_limits<uint64_t>::max();
  std::unique_ptr<FileSink> sink(new FileSink(path, std::move(*created.file), max_data_bytes));
  if (own_writer) {
    sink->wav_.emplace(
        sink->file_on_disk_.fd(),
        choice.container == Container::rf64 ? WavContainer::rf64 : WavContainer::riff, rate_hz);
    return {std::move(sink), {}};
  }

  SF_INFO info{};
  info.samplerate = int(rate_hz);
  info.channels = 1;
  info.format =
      (choice.container == Container::flac ? SF_FORMAT_FLAC : SF_FORMAT_AIFF) | SF_FORMAT_PCM_16;
  // The library gets a descriptor of its own, which it closes: it closes
  // the one it is given when it fails to start, even when told not to, and
  // the file's own must then not be closed a second time (by then another
  // thread may have opened a file under that number).
  const int library_fd = ::fcntl(sink->file_on_disk_.fd(), F_DUPFD_CLOEXEC, 0);
  if (library_fd < 0) return {nullptr, failure(path, std::strerror(errno))};
  sink->file_ = library->open_fd(library_fd, SFM_WRITE, &info, SF_TRUE);
  if (sink->file_ == nullptr) {
    return {nullptr, failure(path, write_failure_reason(sink->file_on_disk_.fd(),
                                                        library->strerror(nullptr)))};
  }
  sink->library_ = library;
  return {std::move(sink), {}};
}

FileSink::FileSink(std::string path, files::ReplacedFile file_on_disk, uint64_t max_data_bytes)
    : path_(std::move(path)),
      file_on_disk_(std::move(file_on_disk)),
      max_data_bytes_(max_data_bytes) {}

FileSink::~FileSink() { discard(); }

void FileSink::set_tags(const SoundTags& tags) {
  if (wav_) wav_->set_tags(tags);
  if (file_ != nullptr) set_sound_tags(*library_, file_, tags);
}

bool FileSink::write(std::span<const int16_t> samples) {
  if (done_ || !error_.empty()) return false;
  if (wav_) {
    if (outgrows_header(samples.size())) return false;
    const int error = wav_->write(samples);
    if (error != 0) fail_writing(error);
    return error == 0;
  }
  if (buffer_.capacity() < BUFFER_SAMPLES) buffer_.reserve(BUFFER_SAMPLES);
  while (!samples.empty()) {
    const size_t taken = std::min(samples.size(), BUFFER_SAMPLES - buffer_.size());
    buffer_.insert(buffer_.end(), samples.begin(), samples.begin() + ptrdiff_t(taken));
    samples = samples.subspan(taken);
    if (buffer_.size() == BUFFER_SAMPLES && !flush()) return false;
  }
  return true;
}

// A header whose sizes wrap would make a wrong file that looks right.
bool FileSink::outgrows_header(size_t samples) {
  data_bytes_ += uint64_t(samples) * BYTES_PER_SAMPLE;
  if (data_bytes_ <= max_data_bytes_) return false;
  if (error_.empty()) error_ = failure(path_, "the render outgrew what the file's header can hold");
  return true;
}

void FileSink::fail_writing(int error) {
  if (error_.empty()) error_ = failure(path_, files::plain_reason(std::strerror(error)));
}

bool FileSink::flush() {
  const sf_count_t count = sf_count_t(buffer_.size());
  if (outgrows_header(buffer_.size())) {
    buffer_.clear();
    return false;
  }
  const bool written = library_->write_short(file_, buffer_.data(), count) == count;
  buffer_.clear();
  if (!written && error_.empty()) {
    error_ = failure(path_, write_failure_reason(file_on_disk_.fd(), library_->strerror(file_)));
  }
  return written;
}

// Writes out what is gathered, and a WAV's header for its length.
bool FileSink::finish() {
  if (!wav_) return flush();
  const int error = wav_->finish_file();
  if (error != 0) fail_writing(error);
  return error == 0;
}

bool FileSink::close_file() {
  if (file_ == nullptr) return true;
  const int status = library_->close(file_);
  file_ = nullptr;
  if (status != 0 && error_.empty()) {
    error_ =
        failure(path_, write_failure_reason(file_on_disk_.fd(), library_->error_number(status)));
  }
  return status == 0;
}

bool FileSink::commit() {
  if (done_) return error_.empty();
  done_ = true;
  if ((wav_ || file_ != nullptr) && error_.empty()) finish();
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
