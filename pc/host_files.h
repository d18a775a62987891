// The host files behind DOS handles: opened read-only, regular files only,
// read through a large buffer so that many small reads cost a copy and not a
// system call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace korvus::pc {

class HostFiles {
 public:
  HostFiles();
  ~HostFiles();
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  // Opens a regular file for reading: a handle, or NO_FILE for anything
  // else (missing, a directory, a FIFO, a device).
  FileHandle open(const char* name);
  // Why the last open() that returned NO_FILE failed, in a few words ("no
  // such file", "a directory", "not a regular file", "permission denied",
  // "ambiguous: ..."; see files/dos_names.h).
  const std::string& open_failure() const { return open_failure_; }
  void close(FileHandle handle);
  // Reads up to count bytes from offset on without moving the read position:
  // the count read (short at the end of the file), or -1 on an error or for
  // a handle that is not open.
  int64_t read_at(FileHandle handle, int64_t offset, uint8_t* destination, size_t count) const;
  // The file's length, or -1 for a handle that is not open.
  int64_t length(FileHandle handle) const;
  // Reads up to count bytes at the read position; carry on an error.
  DosRead read(FileHandle handle, uint8_t* destination, uint16_t count) {
    // The play loop reads about a byte at a time: such a read is one copy
    // out of the buffer, inline, without the general loop.
    OpenFile* const file = find(handle);
    if (file != nullptr && count == 1 && file->next != file->end) [[likely]] {
      *destination = *file->next++;
      return {.carry = false, .bytes_read = 1};
    }
    return read_other(file, destination, count);
  }

  // Where each open file is read next, for a run's checkpoint. restore()
  // puts the files that were open then and still are back there; their
  // next read comes from the file again.
  struct Positions {
    std::vector<int64_t> next_read;  // by handle; -1 for one not open
  };
  Positions positions() const;
  void restore(const Positions& positions);
  // Where the file is read next, or -1 for a handle that is not open.
  int64_t next_read(FileHandle handle) const;

 private:
  // Handles 0 to 4 belong to DOS's standard devices.
  static constexpr FileHandle FIRST_HANDLE = 5;

  struct OpenFile {
    int descriptor = -1;
    int64_t length = 0;
    std::unique_ptr<uint8_t[]> buffer;
    const uint8_t* next = nullptr;  // the first unread byte in buffer
    const uint8_t* end = nullptr;   // one past the last valid byte in buffer
  };

  OpenFile* find(FileHandle handle) const {
    // A handle below the first wraps to a large index.
    const auto index = static_cast<size_t>(handle - FIRST_HANDLE);
    return index < files_.size() ? files_[index].get() : nullptr;
  }
  static int64_t next_read(const OpenFile& file);
  // A handle that is not open, or any read but a byte from the buffer.
  [[gnu::noinline]] static DosRead read_other(OpenFile* file, uint8_t* destination, uint16_t count);

  std::vector<std::unique_ptr<OpenFile>> files_;
  std::string open_failure_;
};

}  // namespace korvus::pc
