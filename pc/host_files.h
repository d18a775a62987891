// The host files behind DOS handles: opened read-only, regular files only,
// read through a large buffer so that many small reads cost a copy and not a
// system call.
#pragma once

#include <cstdint>
#include <memory>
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
  void close(FileHandle handle);
  // The file's length, or -1 for a handle that is not open.
  int64_t length(FileHandle handle) const;
  // Reads up to count bytes at the read position; carry on an error.
  DosRead read(FileHandle handle, uint8_t* destination, uint16_t count);

 private:
  struct OpenFile;
  OpenFile* find(FileHandle handle) const;
  [[gnu::noinline]] static DosRead read_buffered(OpenFile& file, uint8_t* destination,
                                                 uint16_t count);

  std::vector<std::unique_ptr<OpenFile>> files_;
};

}  // namespace korvus::pc
