// The runtime services of a run over host files: console output to a
// stream, the screen, files (through the virtual PC's file table, so that DOS
// reads find them) and the sample buffer.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "pc/host_files.h"
#include "platform/dos.h"

namespace korvus::playback {

// The text with every control character (00h-1Fh, 7Fh, and 9Bh, which some
// terminals take as the start of a sequence) shown as '?'.
std::string without_control_characters(std::string_view text);

// A name that the player is given for a host file elsewhere: opening the
// name opens the path.
struct FileAlias {
  std::string name;
  std::string path;
};

class FileRuntime final : public Runtime {
 public:
  // The alias, when there is one, must outlive the runtime.
  FileRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias = nullptr);

  // Writes to the console. When it is a terminal, the soundfile's name
  // where the text echoes it in quotes is shown without control characters,
  // so that a name cannot change the terminal or split the line.
  void print(std::string_view text) override;
  // Clears the screen only when the console is a terminal, so that piped
  // output begins with the banner itself.
  void clear_screen() override;
  // A failure also says on stderr which file was tried and why.
  FileHandle open_file(const char* name) override;
  void close_file(FileHandle handle) override;
  int64_t file_length(FileHandle handle) override;
  uint8_t* allocate(uint32_t size) override;
  void release(uint8_t* block) override;

  // True once a write to the console has failed (a closed pipe, a full
  // disk): the run should stop.
  bool console_failed() const { return console_error_ != 0; }
  // The errno of the failed console write, 0 while none failed.
  int console_error() const { return console_error_; }
  // The host path of the last file opened (an alias resolved), empty before.
  const std::string& opened_path() const { return opened_path_; }

 private:
  pc::HostFiles& files_;
  std::FILE* console_;
  bool console_is_terminal_ = false;
  std::string quoted_name_;        // 'name' of the last file opened
  std::string quoted_shown_name_;  // the same as the terminal shows it
  int console_error_ = 0;
  const FileAlias* alias_;
  std::string opened_path_;
};

}  // namespace korvus::playback
