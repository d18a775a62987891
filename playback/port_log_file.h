// The port log file of one run (see pc/port_log.h for its lines).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "files/replaced_file.h"
#include "pc/virtual_pc.h"
#include "playback/temporary_files.h"

namespace korvus::playback {

// The port log. Its lines gather in memory until the run is known to go
// ahead (the card's probe comes before the soundfile is opened); the file is
// then made like the output, under a temporary name renamed at the end.
class PortLogFile {
 public:
  using Reporter = std::function<void(const std::string&)>;
  // Starts logging the virtual PC's port accesses when path is given.
  // Failures are told to report, which must outlive the log, as must
  // temporary_files, which keeps the temporary file.
  PortLogFile(const std::optional<std::string>& path, pc::VirtualPc& pc, const Reporter& report,
              TemporaryFiles& temporary_files);
  // Stops logging; removes a file that was not committed.
  ~PortLogFile();
  PortLogFile(const PortLogFile&) = delete;
  PortLogFile& operator=(const PortLogFile&) = delete;

  bool wanted() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Creates the file and moves the early lines into it; false (with the
  // reason printed) when it cannot be written.
  bool open();
  // True once a write has failed.
  bool failed() const {
    return (early_ != nullptr && std::ferror(early_) != 0) ||
           (file_ != nullptr && std::ferror(file_) != 0);
  }
  // Writes out what is buffered; false (with the reason printed) on failure.
  bool flush();
  // Renames the file onto its name when keep, else removes it.
  bool finish(bool keep);

 private:
  void close_files();

  void report(const std::string& what) const { report_(what); }

  pc::VirtualPc& pc_;
  const Reporter& report_;
  TemporaryFiles& temporary_files_;
  int temporary_slot_ = -1;  // with temporary_files_
  std::string path_;
  std::FILE* early_ = nullptr;
  char* early_bytes_ = nullptr;
  size_t early_size_ = 0;
  std::optional<files::ReplacedFile> on_disk_;
  std::FILE* file_ = nullptr;
};

}  // namespace korvus::playback
