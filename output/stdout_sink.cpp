#include "output/stdout_sink.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace korvus::output {

namespace {

constexpr size_t BUFFER_BYTES = 1 << 16;
constexpr uint64_t BYTES_PER_SAMPLE = 2;
constexpr uint64_t UNKNOWN_SIZE = 0xFFFFFFFFull;

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint64_t value) {
  const uint32_t word = value > UNKNOWN_SIZE ? uint32_t(UNKNOWN_SIZE) : uint32_t(value);
  put_u16(out, word & 0xFFFF);
  put_u16(out, word >> 16);
}
void put_id(std::vector<uint8_t>& out, const char* id) {
  for (size_t i = 0; i < 4; ++i) out.push_back(uint8_t(id[i]));
}

// An INFO entry: its text with a NUL, padded to an even size.
void put_info(std::vector<uint8_t>& out, const char* id, const std::string& text) {
  if (text.empty()) return;
  put_id(out, id);
  put_u32(out, text.size() + 1);
  for (const char c : text) out.push_back(uint8_t(c));
  out.push_back(0);
  if ((text.size() + 1) % 2 != 0) out.push_back(0);
}

std::string closed_reason(int error) {
  if (error == EPIPE) return "standard output was closed before the render ended";
  return std::string("cannot write to standard output: ") + std::strerror(error);
}

}  // namespace

std::vector<uint8_t> wav_header(uint32_t rate_hz, uint64_t samples, const SoundTags& tags) {
  std::vector<uint8_t> info;
  put_id(info, "INFO");
  put_info(info, "INAM", tags.title);
  put_info(info, "ISFT", tags.software);
  put_info(info, "ICMT", tags.comment);
  const uint64_t data_bytes = samples * BYTES_PER_SAMPLE;
  std::vector<uint8_t> header;
  put_id(header, "RIFF");
  const uint64_t riff_bytes = 4 + (8 + 16) + (8 + info.size()) + 8 + data_bytes;
  put_u32(header, riff_bytes);
  put_id(header, "WAVE");
  put_id(header, "fmt ");
  put_u32(header, 16);
  put_u16(header, 1);  // PCM
  put_u16(header, 1);  // mono
  put_u32(header, rate_hz);
  put_u32(header, uint64_t(rate_hz) * BYTES_PER_SAMPLE);
  put_u16(header, uint32_t(BYTES_PER_SAMPLE));
  put_u16(header, 16);
  put_id(header, "LIST");
  put_u32(header, info.size());
  for (const uint8_t byte : info) header.push_back(byte);
  put_id(header, "data");
  put_u32(header, data_bytes);
  return header;
}

struct StdoutSink::Flac {
  SNDFILE* file = nullptr;
};

StdoutSink::Opened StdoutSink::open(int fd, StreamFormat format, uint32_t rate_hz,
                                    uint64_t total_samples, const SoundTags& tags) {
  std::unique_ptr<StdoutSink> sink(new StdoutSink(fd, total_samples));
  if (format == StreamFormat::flac) {
    SF_INFO info{};
    info.samplerate = int(rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    sink->flac_ = std::make_unique<Flac>();
    sink->flac_->file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (sink->flac_->file == nullptr) {
      return {nullptr,
              std::string("cannot write FLAC to standard output: ") + sf_strerror(nullptr)};
    }
    set_sound_tags(sink->flac_->file, tags);
    return {std::move(sink), {}};
  }
  const std::vector<uint8_t> header = wav_header(rate_hz, total_samples, tags);
  sink->buffer_ = header;
  return {std::move(sink), {}};
}

StdoutSink::StdoutSink(int fd, uint64_t total_samples) : fd_(fd), total_samples_(total_samples) {}

StdoutSink::~StdoutSink() {
  if (flac_ && flac_->file != nullptr) sf_close(flac_->file);
}

bool StdoutSink::write(std::span<const int16_t> samples) {
  if (!error_.empty() || finished_) return false;
  if (flac_) {
    const sf_count_t count = sf_count_t(samples.size());
    if (sf_write_short(flac_->file, samples.data(), count) != count) {
      error_ = closed_reason(errno);
      return false;
    }
    samples_ += samples.size();
    return true;
  }
  samples = samples.first(size_t(std::min<uint64_t>(samples.size(), total_samples_ - samples_)));
  samples_ += samples.size();
  for (const int16_t sample : samples) {
    buffer_.push_back(uint8_t(uint16_t(sample)));
    buffer_.push_back(uint8_t(uint16_t(sample) >> 8));
  }
  return buffer_.size() < BUFFER_BYTES || flush();
}

bool StdoutSink::finish() {
  if (finished_) return error_.empty();
  if (flac_) {
    finished_ = true;
    const int status = sf_close(flac_->file);
    flac_->file = nullptr;
    if (status != 0 && error_.empty()) error_ = closed_reason(errno);
    return error_.empty();
  }
  // A render is as long as its first pass; silence makes up a shortfall
  // so that the stream holds what its header says.
  static constexpr int16_t SILENCE[1024] = {};
  while (error_.empty() && samples_ < total_samples_) {
    write(std::span(SILENCE, size_t(std::min<uint64_t>(1024, total_samples_ - samples_))));
  }
  finished_ = true;
  return error_.empty() && flush();
}

bool StdoutSink::flush() {
  if (!error_.empty()) return false;
  const bool written = write_bytes(buffer_.data(), buffer_.size());
  buffer_.clear();
  return written;
}

bool StdoutSink::write_bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = closed_reason(written < 0 ? errno : EPIPE);
      return false;
    }
    bytes += written;
    size -= size_t(written);
  }
  return true;
}

}  // namespace korvus::output
