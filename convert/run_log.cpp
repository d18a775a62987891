/*
 * Refuses log paths that clash with the run's files, and writes the log through a temporary file.
 * RunLogFile::open creates that file, registers it for removal on a signal and opens a stream on
 * it; finish closes the stream, then commits or discards. Since finish empties file_, the
 * destructor's call does nothing after an earlier one.
 */
#include "convert/run_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "files/written_stream.h"
#include "host/signals.h"

namespace korvus::convert {

std::string log_refusal(const std::string& path, std::span<const Job> jobs) {
  if (is_soundfile_name(path)) {
    return "it is named like a soundfile; give the log a name of its own (--log=FILE)";
  }
  for (const Job& job : jobs) {
    if (files::same_file(path, job.input.string())) {
      return "it is the soundfile '" + job.input.string() + "'; choose another name";
    }
    // A job whose input could not be read has no output path to compare.
    if (!job.output.empty() && files::same_file(path, job.output.string())) {
      return "it is the output of '" + job.input.string() + "'; choose another name";
    }
  }
  return files::refusal_for(files::resolve_links(path));
}

RunLogFile::~RunLogFile() { finish(false); }

std::string RunLogFile::open(const std::string& path) {
  const host::SignalsHeld held;  // until the temporary file is registered
  files::CreatedFile created = files::ReplacedFile::create(path);
  if (!created.file) return created.error;
  file_.emplace(std::move(*created.file));
  temporary_slot_ = host::SignalHandling::remove_on_signal(file_->temporary_path());
  // The stream has a descriptor of its own: the ReplacedFile closes its one.
  const int fd = ::dup(file_->fd());
  stream_ = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (stream_ == nullptr) {
    // Taken before close, which may change errno.
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    finish(false);
    return reason;
  }
  return {};
}

std::string RunLogFile::finish(bool keep) {
  if (!file_) return {};
  std::string reason;
  if (stream_ != nullptr) {
    reason = files::unwritten_reason(stream_);
    // Closing flushes what is still buffered, so a failure here also prevents the commit; an
    // earlier reason is kept.
    if (std::fclose(std::exchange(stream_, nullptr)) != 0 && reason.empty()) {
      reason = std::strerror(errno);
    }
  }
  if (keep && reason.empty()) {
    reason = file_->commit();
  } else {
    file_->discard();
  }
  file_.reset();
  // Released only after the commit or discard, so the temporary file stays registered until then.
  host::SignalHandling::forget_file(std::exchange(temporary_slot_, -1));
  return reason;
}

}  // namespace korvus::convert
