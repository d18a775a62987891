/*
 * Sends a render to a descriptor as WAV or FLAC, a choice made once in open(). From then on a
 * non-null flac_ means libsndfile's file and a null one means wav_, which write() and finish()
 * both test. error_ keeps the first failure, and later writes return false. Samples that wav_
 * still holds go out in finish(), not in the destructor, so the caller must end with finish().
 */
#include "output/stdout_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "output/sndfile_library.h"

namespace korvus::output {

namespace {

std::string closed_reason(int error) {
  if (error == EPIPE) return "standard output was closed before the render ended";
  return std::string("cannot write to standard output: ") + std::strerror(error);
}

}  // namespace

StdoutSink::Opened StdoutSink::open(int fd, StreamFormat format, uint32_t rate_hz,
                                    uint64_t total_samples, const SoundTags& tags) {
  std::unique_ptr<StdoutSink> sink(new StdoutSink(total_samples));
  if (format == StreamFormat::wav) {
    sink->wav_.emplace(fd, WavContainer::riff, rate_hz, total_samples);
    sink->wav_->set_tags(tags);
    return {std::move(sink), {}};
  }
  std::string error;
  const SndfileLibrary* const library = load_sndfile_library(error);
  if (library == nullptr) return {nullptr, "cannot write FLAC to standard output: " + error};
  SF_INFO info{};
  info.samplerate = int(rate_hz);
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  // SF_FALSE leaves the descriptor open when libsndfile closes its file.
  sink->flac_ = library->open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (sink->flac_ == nullptr) {
    return {nullptr,
            std::string("cannot write FLAC to standard output: ") + library->strerror(nullptr)};
  }
  sink->library_ = library;
  set_sound_tags(*library, sink->flac_, tags);
  return {std::move(sink), {}};
}

StdoutSink::StdoutSink(uint64_t total_samples) : total_samples_(total_samples) {}

StdoutSink::~StdoutSink() {
  if (flac_ != nullptr) library_->close(flac_);
}

bool StdoutSink::write(std::span<const int16_t> samples) {
  // finished_ matters for a FLAC too: once closed, flac_ is null and the code below would reach
  // for an empty wav_.
  if (!error_.empty() || finished_) return false;
  if (flac_ != nullptr) {
    const sf_count_t count = sf_count_t(samples.size());
    if (library_->write_short(flac_, samples.data(), count) != count) {
      error_ = closed_reason(errno);
      return false;
    }
    return true;
  }
  // The writer's count never passes total_samples_, so the subtraction cannot wrap. With 1000 in
  // all and 900 written, a block of 256 gives 100; the rest is dropped and is no error.
  samples =
      samples.first(size_t(std::min<uint64_t>(samples.size(), total_samples_ - wav_->samples())));
  const int error = wav_->write(samples);
  if (error != 0) error_ = closed_reason(error);
  return error == 0;
}

bool StdoutSink::finish() {
  if (finished_) return error_.empty();
  if (flac_ != nullptr) {
    finished_ = true;
    // The exchange clears flac_, so the destructor does not close it again.
    const int status = library_->close(std::exchange(flac_, nullptr));
    if (status != 0 && error_.empty()) error_ = closed_reason(errno);
    return error_.empty();
  }
  // A render is as long as its first pass; silence makes up a shortfall
  // so that the stream holds what its header says.
  static constexpr int16_t SILENCE[1024] = {};
  // finished_ must still be false here: write() would refuse the silence without setting error_,
  // and the loop would never end.
  while (error_.empty() && wav_->samples() < total_samples_) {
    write(std::span(SILENCE, size_t(std::min<uint64_t>(1024, total_samples_ - wav_->samples()))));
  }
  finished_ = true;
  if (error_.empty()) {
    if (const int error = wav_->flush(); error != 0) error_ = closed_reason(error);
  }
  return error_.empty();
}

}  // namespace korvus::output
