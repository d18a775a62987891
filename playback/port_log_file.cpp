/*
 * Gathers the virtual PC's port log in a memory stream, then in a buffered temporary file that is
 * renamed or removed at the end. The virtual PC writes through a bare FILE pointer, so the log is
 * detached from it before the stream it points to is closed. The calls run open(), flush(),
 * finish(); without a path all three do nothing and return true.
 */
#include "playback/port_log_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvus::playback {

namespace {

// A large buffer keeps the port log from costing a system call per line.
constexpr size_t PORT_LOG_BUFFER_BYTES = 1 << 20;

}  // namespace

PortLogFile::PortLogFile(const std::optional<std::string>& path, pc::VirtualPc& pc,
                         const Reporter& report, TemporaryFiles& temporary_files)
    : pc_(pc), report_(report), temporary_files_(temporary_files) {
  if (!path) return;
  path_ = *path;
  // The C library allocates this buffer and brings early_bytes_ and early_size_ up to date only
  // when the stream is flushed or closed.
  early_ = open_memstream(&early_bytes_, &early_size_);
  pc_.set_port_log(early_);
}

PortLogFile::~PortLogFile() {
  temporary_files_.forget(temporary_slot_);
  pc_.set_port_log(nullptr);
  close_files();
  // Freed after close_files(), because closing the memory stream can still write to the buffer or
  // move it.
  std::free(early_bytes_);
}

void PortLogFile::close_files() {
  if (early_ != nullptr) std::fclose(std::exchange(early_, nullptr));
  if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
}

bool PortLogFile::open() {
  if (!wanted()) return true;
  std::string error;
  // On failure the lambda returns an empty name and leaves on_disk_ empty, which is what the test
  // below goes by.
  temporary_slot_ = temporary_files_.make_and_keep([this, &error] {
    files::CreatedFile created = files::ReplacedFile::create(path_);
    if (!created.file) {
      error = created.error;
      return std::string();
    }
    on_disk_.emplace(std::move(*created.file));
    return on_disk_->temporary_path();
  });
  if (!on_disk_) {
    report("cannot write the port log '" + path_ + "': " + error);
    return false;
  }
  // The FILE has a descriptor of its own: the ReplacedFile closes its one.
  const int fd = dup(on_disk_->fd());
  file_ = fd < 0 ? nullptr : fdopen(fd, "w");
  if (file_ == nullptr) {
    // No FILE took over the duplicate, so it has to be closed by hand.
    if (fd >= 0) ::close(fd);
    report("cannot write the port log '" + path_ + "': " + std::strerror(errno));
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, PORT_LOG_BUFFER_BYTES);
  // Without this flush the copy could miss the latest lines. The copy comes before the switch to
  // file_, which keeps the log in order.
  std::fflush(early_);
  std::fwrite(early_bytes_, 1, early_size_, file_);
  pc_.set_port_log(file_);
  return !failed();
}

// Belongs before finish(), which leaves file_ null but on_disk_ set; that state counts as a failed
// write here.
bool PortLogFile::flush() {
  // A run that did not go ahead made no log.
  if (!wanted() || !on_disk_) return true;
  const bool written = file_ != nullptr && !failed() && std::fflush(file_) == 0;
  if (!written) {
    report("the port log '" + path_ + "' could not be written in full: " + std::strerror(errno));
  }
  return written;
}

bool PortLogFile::finish(bool keep) {
  if (!wanted()) return true;
  pc_.set_port_log(nullptr);
  // Closing writes out what is still buffered, so a failure here discards the file even when keep
  // is true.
  const bool closed = file_ == nullptr || std::fclose(std::exchange(file_, nullptr)) == 0;
  bool done = true;
  if (on_disk_) {
    if (keep && closed) {
      if (const std::string reason = on_disk_->commit(); !reason.empty()) {
        report("cannot write the port log '" + path_ + "': " + reason);
        done = false;
      }
    } else {
      on_disk_->discard();
    }
  }
  // The slot is given up once the rename or removal has been tried; -1 keeps the destructor from
  // naming it again.
  temporary_files_.forget(std::exchange(temporary_slot_, -1));
  return done && closed;
}

}  // namespace korvus::playback
