/*
 * Serves DOS file handles from read-only host descriptors. open() puts a file in a slot of files_,
 * and its handle is the slot's index plus FIRST_HANDLE; calls that take a handle get back to the
 * slot through find(). Sequential reads drain a buffer per file and refill it from the descriptor,
 * whose own offset therefore runs ahead of the DOS position by the bytes still unread. next_read()
 * and restore() depend on that relation, and read_at() uses pread so as not to disturb it.
 */
#include "pc/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "files/dos_names.h"

namespace korvus::pc {

namespace {
// Large enough that the play loop's reads of a few hundred bytes each come
// out of memory; a whole 64 KiB chunk is one system call.
constexpr size_t READ_BUFFER_BYTES = 1 << 20;

}  // namespace

HostFiles::HostFiles() = default;

HostFiles::~HostFiles() {
  for (auto& file : files_) {
    // OpenFile holds a bare descriptor that nothing else closes; the buffers go with their
    // unique_ptrs.
    if (file) ::close(file->descriptor);
  }
}

FileHandle HostFiles::open(const char* name) {
  // Names from DOS archives come in any case: MUSIC finds music.KVS.
  const files::FoundName found = files::find_case_blind(name);
  if (!found.failure.empty()) {
    open_failure_ = found.failure;
    return NO_FILE;
  }
  // O_NONBLOCK so that opening a FIFO cannot hang; it is refused below.
  const int descriptor = ::open(found.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    open_failure_ = files::open_failure_text(errno);
    return NO_FILE;
  }
  // Zeroed so that st_mode is defined when fstat fails, which then reads as "not a regular file".
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    open_failure_ = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
    ::close(descriptor);
    return NO_FILE;
  }
  auto file = std::make_unique<OpenFile>();
  file->descriptor = descriptor;
  file->length = info.st_size;
  // Left uninitialised: every byte is read into before it is used.
  file->buffer = std::unique_ptr<uint8_t[]>(new uint8_t[READ_BUFFER_BYTES]);

  // The first closed slot is used again: with slots 0 and 2 open, the next file gets slot 1 and
  // handle 6. Growing the vector can move it, so slot is taken anew from insert().
  auto slot = std::find(files_.begin(), files_.end(), nullptr);
  if (slot == files_.end()) slot = files_.insert(files_.end(), nullptr);
  *slot = std::move(file);
  return static_cast<FileHandle>(FIRST_HANDLE + (slot - files_.begin()));
}

void HostFiles::close(FileHandle handle) {
  OpenFile* file = find(handle);
  if (file == nullptr) return;
  ::close(file->descriptor);
  // The slot is emptied, not erased: erasing would shift the index, and so the handle, of every
  // later file.
  files_[static_cast<size_t>(handle - FIRST_HANDLE)].reset();
}

int64_t HostFiles::length(FileHandle handle) const {
  const OpenFile* file = find(handle);
  return file == nullptr ? -1 : file->length;
}

int64_t HostFiles::read_at(FileHandle handle, int64_t offset, uint8_t* destination,
                           size_t count) const {
  const OpenFile* file = find(handle);
  if (file == nullptr) return -1;
  size_t done = 0;
  // pread may return less than asked, so only a 0 counts as the end of the file. An error gives -1
  // even after some bytes have arrived.
  while (done < count) {
    const ssize_t got = ::pread(file->descriptor, destination + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

DosRead HostFiles::read_other(OpenFile* file, uint8_t* destination, uint16_t count) {
  if (file == nullptr) return {.carry = true, .bytes_read = 0};
  uint16_t done = 0;
  while (done < count) {
    // Both pointers are null after open() and equal after restore(), so the next read refills in
    // either case.
    if (file->next == file->end) {
      ssize_t got;
      do {
        got = ::read(file->descriptor, file->buffer.get(), READ_BUFFER_BYTES);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return {.carry = true, .bytes_read = 0};
      if (got == 0) break;  // end of file: a short read
      file->next = file->buffer.get();
      file->end = file->next + got;
    }
    // A request that crosses the buffer's end takes two passes: with 100 bytes left and a count of
    // 300, 100 are copied, the buffer is refilled and 200 follow.
    const size_t take = std::min<size_t>(count - done, static_cast<size_t>(file->end - file->next));
    std::memcpy(destination + done, file->next, take);
    file->next += take;
    done = static_cast<uint16_t>(done + take);
  }
  return {.carry = false, .bytes_read = done};
}

int64_t HostFiles::next_read(const OpenFile& file) {
  // Moving by 0 only reports the offset. After one full refill and 300 bytes taken, it is 1048576
  // with 1048276 unread, which gives 300.
  const off_t read_to = ::lseek(file.descriptor, 0, SEEK_CUR);
  // The bytes still in the buffer come before the descriptor's offset.
  return read_to < 0 ? -1 : int64_t{read_to} - (file.end - file.next);
}

int64_t HostFiles::next_read(FileHandle handle) const {
  const OpenFile* file = find(handle);
  return file == nullptr ? -1 : next_read(*file);
}

HostFiles::Positions HostFiles::positions() const {
  Positions positions;
  positions.next_read.reserve(files_.size());
  // Closed slots get an entry too, so that restore() can match entries to slots by index.
  for (const auto& file : files_) positions.next_read.push_back(file ? next_read(*file) : -1);
  return positions;
}

void HostFiles::restore(const Positions& positions) {
  const size_t count = std::min(files_.size(), positions.next_read.size());
  for (size_t index = 0; index < count; ++index) {
    OpenFile* const file = files_[index].get();
    const int64_t next = positions.next_read[index];
    if (file == nullptr || next < 0) continue;
    ::lseek(file->descriptor, static_cast<off_t>(next), SEEK_SET);
    // The buffered bytes belong to the old offset; left in place, they would be read first and
    // next_read() would be wrong.
    file->next = file->end = file->buffer.get();
  }
}

}  // namespace korvus::pc
