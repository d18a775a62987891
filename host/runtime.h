// The runtime services on Linux: console output on stdout, the screen,
// files (through the virtual PC's file table, so that DOS reads find them)
// and the sample buffer.
#pragma once

#include <cstdio>
#include <string>

#include "pc/host_files.h"
#include "platform/dos.h"

namespace korvus::host {

// A name that the player is given for a host file elsewhere: opening the
// name opens the path.
struct FileAlias {
  std::string name;
  std::string path;
};

class LinuxRuntime final : public Runtime {
 public:
  // The alias, when there is one, must outlive the runtime.
  LinuxRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias = nullptr);

  void print(std::string_view text) override;
  // Clears the screen only when the console is a terminal, so that piped
  // output begins with the banner itself.
  void clear_screen() override;
  FileHandle open_file(const char* name) override;
  void close_file(FileHandle handle) override;
  int64_t file_length(FileHandle handle) override;
  uint8_t* allocate(uint32_t size) override;
  void release(uint8_t* block) override;

 private:
  pc::HostFiles& files_;
  std::FILE* console_;
  const FileAlias* alias_;
};

}  // namespace korvus::host
