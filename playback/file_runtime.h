// The runtime services of a run over host files: console output to a
// stream, the screen, files (through the virtual PC's file table, so that DOS
// reads find them) and the sample buffer.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "pc/host_files.h"
#include "platform/dos.h"

namespace korvus::playback {

// A name that the player is given for a host file elsewhere: opening the
// name opens the path.
struct FileAlias {
  std::string name;
  std::string path;
};

// The alias under which the player opens the host file at path: its own
// file name, to which the player adds no extension (a '.' is added to a name
// without one, which the host file is then opened for), or a fixed name
// when the player's record cannot hold it; so that neither the folders
// around the file nor its name keep it from playing.
FileAlias player_alias_for(const std::string& path);

class FileRuntime final : public Runtime {
 public:
  using Reporter = std::function<void(const std::string&)>;
  // The alias and the reporter, when given, must outlive the runtime. A
  // file that cannot be opened is told to report, or else to stderr.
  FileRuntime(pc::HostFiles& files, std::FILE* console, const FileAlias* alias = nullptr,
              const Reporter* report = nullptr);

  // Writes to the console. When it is a terminal, the soundfile's name
  // where the text echoes it in quotes is shown without control characters,
  // so that a name cannot change the terminal or split the line.
  void print(std::string_view text) override;
  // Clears the screen only when the console is a terminal, so that piped
  // output begins with the banner itself.
  void clear_screen() override;
  // A failure also says which file was tried and why.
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
  const Reporter* report_;
  std::string opened_path_;
};

}  // namespace korvus::playback
