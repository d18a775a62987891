#include "pc/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvus::pc {

namespace {
// Large enough that the play loop's reads of a few hundred bytes each come
// out of memory; a whole 64 KiB chunk is one system call.
constexpr size_t READ_BUFFER_BYTES = 1 << 20;
// Handles 0 to 4 belong to DOS's standard devices.
constexpr FileHandle FIRST_HANDLE = 5;
}  // namespace

struct HostFiles::OpenFile {
  int descriptor = -1;
  int64_t length = 0;
  std::vector<uint8_t> buffer;
  size_t buffered_from = 0;  // first unread byte in buffer
  size_t buffered_to = 0;    // one past the last valid byte in buffer
};

HostFiles::HostFiles() = default;

HostFiles::~HostFiles() {
  for (auto& file : files_) {
    if (file) ::close(file->descriptor);
  }
}

FileHandle HostFiles::open(const char* name) {
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below.
  const int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return NO_FILE;
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    return NO_FILE;
  }
  auto file = std::make_unique<OpenFile>();
  file->descriptor = descriptor;
  file->length = info.st_size;
  file->buffer.resize(READ_BUFFER_BYTES);

  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = std::move(file);
  return static_cast<FileHandle>(FIRST_HANDLE + (slot - files_.begin()));
}

HostFiles::OpenFile* HostFiles::find(FileHandle handle) const {
  const int index = handle - FIRST_HANDLE;
  if (index < 0 || index >= static_cast<int>(files_.size())) return nullptr;
  return files_[static_cast<size_t>(index)].get();
}

void HostFiles::close(FileHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return;
  ::close(file->descriptor);
  files_[static_cast<size_t>(handle - FIRST_HANDLE)].reset();
}

int64_t HostFiles::length(FileHandle handle) const {
  const OpenFile* file = find(handle);
  return file == nullptr ? -1 : file->length;
}

DosRead HostFiles::read(FileHandle handle, uint8_t* destination, uint16_t count) {
  OpenFile* file = find(handle);
  if (file == nullptr) return {.carry = true, .bytes_read = 0};
  // The play loop reads about a byte at a time: such a read is one copy
  // out of the buffer, without the general loop's registers or memcpy.
  if (count == 1 && file->buffered_from != file->buffered_to) {
    *destination = file->buffer[file->buffered_from++];
    return {.carry = false, .bytes_read = 1};
  }
  return read_buffered(*file, destination, count);
}

DosRead HostFiles::read_buffered(OpenFile& file, uint8_t* destination, uint16_t count) {
  uint16_t done = 0;
  while (done < count) {
    if (file.buffered_from == file.buffered_to) {
      ssize_t got;
      do {
        got = ::read(file.descriptor, file.buffer.data(), file.buffer.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return {.carry = true, .bytes_read = 0};
      if (got == 0) break;  // end of file: a short read
      file.buffered_from = 0;
      file.buffered_to = static_cast<size_t>(got);
    }
    const size_t take = std::min<size_t>(count - done, file.buffered_to - file.buffered_from);
    std::memcpy(destination + done, file.buffer.data() + file.buffered_from, take);
    file.buffered_from += take;
    done = static_cast<uint16_t>(done + take);
  }
  return {.carry = false, .bytes_read = done};
}

}  // namespace korvus::pc
